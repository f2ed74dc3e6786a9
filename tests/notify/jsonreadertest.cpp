// The lenient JSON reader: value mapping, its leniencies, its failures, and the bound on
// nesting.
#include "jsonreader.h"

#include <QTest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>

#include <limits>

using PNote::containsKeyIgnoringCase;
using PNote::JsonMembers;
using PNote::JsonObjectRef;
using PNote::parseJson;

namespace {
// A value with its type, all the way down, so that 1 as qulonglong and 1 as qlonglong,
// which QVariant compares equal, read differently.
QString typed(const QVariant &value)
{
    // A map is taken apart by hand, since its own toString() gives no members. QVariantMap runs in
    // key order, so the order in the text does not matter: {"b":-2,"a":1} reads as
    // {a=qulonglong:1,b=qlonglong:-2}.
    if (value.userType() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        QStringList members;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            members << it.key() + QLatin1Char('=') + typed(it.value());
        return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    // A JSON null is read as an invalid variant, so it needs a word of its own, distinct from a
    // null or empty string.
    if (!value.isValid())
        return QStringLiteral("invalid");
    return QString::fromLatin1(value.typeName()) + QLatin1Char(':') + value.toString();
}

// Every lookup of `object` answers as the same lookup in `map`, member by member.
bool answersAsMap(const JsonObjectRef &object, const QVariantMap &map)
{
    // The whole is compared first because the loop below walks only the keys of `map` and would
    // miss a member that `object` has beyond them.
    if (typed(object.toMap()) != typed(map)) {
        qWarning("members %s, map %s", qPrintable(typed(object.toMap())), qPrintable(typed(map)));
        return false;
    }
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString &key = it.key();
        // hasObject() must hold for map members and for no others. For a number or text, toMap()
        // is empty, so object(key) must answer as an empty object too; that empty map also ends
        // the recursion.
        const bool isObject = it.value().userType() == QMetaType::QVariantMap;
        if (!object.contains(key) || typed(object.value(key)) != typed(it.value()) || object.hasObject(key) != isObject
            || !answersAsMap(object.object(key), it.value().toMap())) {
            qWarning("member %s differs", qPrintable(key));
            return false;
        }
    }
    // An unknown key must be denied and give an invalid value at each level, including the empty
    // objects that stand for members of other types.
    return !object.contains(QStringLiteral("absent")) && !object.value(QStringLiteral("absent")).isValid();
}
}


// Each test with a _data() twin runs once per row, and the row's columns reach it through QFETCH
// under the names given to addColumn(). The slots share no members, so each parses its own text
// and can run alone.
class JsonReaderTest : public QObject
{
    Q_OBJECT
private slots:
    // A failing row expects an invalid value, or an empty container when the text had already
    // opened an object or array.
    void values_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QVariant>("expected");

        // Digits without a minus are read as qulonglong, so the expected members are unsigned. The
        // lenient rows reuse these two values to show that odd commas change nothing in the
        // result.
        QVariantMap ab{{QStringLiteral("a"), QVariant(qulonglong(1))}, {QStringLiteral("b"), QVariant(qulonglong(2))}};
        QVariantList oneTwo{QVariant(qulonglong(1)), QVariant(qulonglong(2))};

        QTest::newRow("empty object") << "{}" << true << QVariant(QVariantMap());
        QTest::newRow("empty array") << "[]" << true << QVariant(QVariantList());
        QTest::newRow("object") << "{\"a\":1,\"b\":2}" << true << QVariant(ab);
        QTest::newRow("members without commas") << "{\"a\":1 \"b\":2}" << true << QVariant(ab);
        QTest::newRow("leading, doubled, trailing commas") << "{,\"a\":1,,\"b\":2,}" << true << QVariant(ab);
        QTest::newRow("array without commas") << "[1 2]" << true << QVariant(oneTwo);
        QTest::newRow("array with extra commas") << "[,1,,2,]" << true << QVariant(oneTwo);
        QTest::newRow("trailing text ignored") << "{\"a\":1,\"b\":2} garbage" << true << QVariant(ab);
        QTest::newRow("later duplicate wins") << "{\"a\":0,\"a\":1,\"b\":2}" << true << QVariant(ab);
        // The first character of a key is consumed as if it were the quotation mark: 7a" gives the
        // key a.
        QTest::newRow("key without opening quote loses a letter")
            << "{7a\":1,\"b\":2}" << true << QVariant(ab);
        QTest::newRow("double") << "1.5" << true << QVariant(1.5);
        QTest::newRow("negative") << "-7" << true << QVariant(qlonglong(-7));
        QTest::newRow("unsigned") << "18446744073709551615" << true << QVariant(qulonglong(18446744073709551615ULL));
        // This is above the largest qlonglong, 9223372036854775807, and fits only because numbers
        // without a minus are unsigned.
        QTest::newRow("19 digits") << "9999999999999999999" << true << QVariant(qulonglong(9999999999999999999ULL));
        QTest::newRow("negative, 18 digits") << "-999999999999999999" << true
                                             << QVariant(qlonglong(-999999999999999999LL));
        QTest::newRow("smallest signed") << "-9223372036854775808" << true
                                         << QVariant(qlonglong(std::numeric_limits<qlonglong>::min()));
        // One below the smallest qlonglong. A number out of range is no failure: it reads as 0,
        // and the leading minus still decides the signed type.
        QTest::newRow("below signed") << "-9223372036854775809" << true << QVariant(qlonglong(0));
        QTest::newRow("leading zeros") << "007" << true << QVariant(qulonglong(7));
        // The minus belongs to the same number, which then cannot be converted and gives 0, rather
        // than 12 with ignored text behind it. The type stays unsigned because the minus does not
        // lead.
        QTest::newRow("minus inside digits") << "12-3" << true << QVariant(qulonglong(0));
        QTest::newRow("minus minus") << "--3" << true << QVariant(qlonglong(0));
        QTest::newRow("exponent without point") << "1e5" << true << QVariant(qulonglong(0));
        QTest::newRow("lone minus") << "-" << true << QVariant(qlonglong(0));
        QTest::newRow("beyond 64 bits") << "99999999999999999999" << true << QVariant(qulonglong(0));
        QTest::newRow("leading plus fails") << "+1" << false << QVariant();
        QTest::newRow("true") << "true" << true << QVariant(true);
        QTest::newRow("false") << " false " << true << QVariant(false);
        QTest::newRow("true followed by letters") << "truex" << true << QVariant(true);
        QTest::newRow("cut literal") << "tru" << false << QVariant();
        // Null succeeds with an invalid variant, the same value a failure such as "tru" gives;
        // only the flag tells them apart.
        QTest::newRow("null") << "null" << true << QVariant();
        QTest::newRow("string escapes") << "\"a\\\"b\\\\c\\/d\\n\\t\"" << true
                                       << QVariant(QStringLiteral("a\"b\\c/d\n\t"));
        // Both the backslash and the letter after it go, so a\qb becomes ab.
        QTest::newRow("unknown escape dropped") << "\"a\\qb\"" << true << QVariant(QStringLiteral("ab"));
        QTest::newRow("u escape") << "\"\\u00e9\"" << true << QVariant(QString(QChar(0xe9)));
        QTest::newRow("short u escape fails") << "\"\\u00\"" << false << QVariant();
        QTest::newRow("unterminated string fails") << "\"abc" << false << QVariant();
        QTest::newRow("empty text fails") << "" << false << QVariant();
        QTest::newRow("white space only fails") << " \t\r\n" << false << QVariant();
        // A failure inside an object still returns a map, but an empty one.
        QTest::newRow("key without colon fails") << "{\"a\" 1}" << false << QVariant(QVariantMap());
        QTest::newRow("text ends inside object") << "{\"a\":1" << false << QVariant(QVariantMap());
        QTest::newRow("text ends inside array") << "[1,2" << false << QVariant(QVariantList());
        // The closing brace is misplaced inside the array, and the failure passes from the array
        // through the inner object to the outer one. Nothing read before it survives, not even the
        // key a.
        QTest::newRow("nested failure empties the whole")
            << "{\"a\":{\"b\":[1,}" << false << QVariant(QVariantMap());
        QTest::newRow("misplaced token") << "]" << false << QVariant();
    }

    void values()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QVariant, expected);
        // The flag starts as the opposite of what is expected, so a parse that never set it would
        // fail the row.
        bool parsedOk = !ok;
        const QVariant value = parseJson(text, parsedOk);
        QCOMPARE(parsedOk, ok);
        // The type is checked apart from the value because QVariant equality converts between
        // number types and would let qlonglong 7 pass for qulonglong 7.
        QCOMPARE(value.userType(), expected.userType());
        QCOMPARE(value, expected);
    }

    // A null QString succeeds with an invalid value, unlike the empty but non-null text in
    // values_data(), which fails.
    void nullTextIsNoFailure()
    {
        bool ok = false;
        const QVariant value = parseJson(QString(), ok);
        QVERIFY(ok);
        QVERIFY(!value.isValid());
    }

    void emptyStringLiteralIsNullText()
    {
        bool ok = false;
        const QVariant value = parseJson(QStringLiteral("\"\""), ok);
        QVERIFY(ok);
        // isNull() is stricter than isEmpty(): an empty literal must come back as a null QString.
        QVERIFY(value.toString().isNull());
    }

    // Nesting is bounded: deep input fails instead of exhausting the stack.
    void depthBound_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("ok");
        QTest::newRow("at the bound") << PNote::kMaxJsonDepth << true;
        QTest::newRow("one beyond") << PNote::kMaxJsonDepth + 1 << false;
        QTest::newRow("far beyond") << 1000000 << false;
    }

    void depthBound()
    {
        QFETCH(int, depth);
        QFETCH(bool, ok);
        // The brackets balance, so nesting alone can make this text fail.
        const QString arrays = QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'));
        bool parsedOk = false;
        parseJson(arrays, parsedOk);
        QCOMPARE(parsedOk, ok);
        QString objects;
        // Objects are built one level at a time, so their depth is capped at 5000 to keep the
        // million-level row short. That row still expects failure, which holds only while
        // kMaxJsonDepth stays below 5000. A depth of 2 gives {"k":{"k":1}}.
        for (int i = 0; i < qMin(depth, 5000); ++i)
            objects += QStringLiteral("{\"k\":");
        objects += QStringLiteral("1") + QString(qMin(depth, 5000), QLatin1Char('}'));
        parseJson(objects, parsedOk);
        QCOMPARE(parsedOk, depth <= PNote::kMaxJsonDepth);
    }

    void keysIgnoringCase()
    {
        bool ok = false;
        const QVariantMap map = parseJson(QStringLiteral("{\"EVENT\":{\"x\":1}}"), ok).toMap();
        QVERIFY(containsKeyIgnoringCase(QStringLiteral("event"), map));
        QVERIFY(containsKeyIgnoringCase(QStringLiteral("EvEnT"), map));
        QVERIFY(!containsKeyIgnoringCase(QStringLiteral("LIST"), map));
        QVERIFY(!map.contains(QStringLiteral("event"))); // values are still fetched exactly
    }

    // The reader without maps takes only texts of plain objects and then answers every
    // lookup as parseJson's map does; everything else it leaves to parseJson.
    void membersReadAsTheMap_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        QTest::newRow("event") << "{\"EVENT\":{\"U\":\"alice\",\"TS\":1397129466000,\"D\":{\"uuid\":\"x\","
                                  "\"size\":-1,\"ok\":true,\"no\":false,\"n\":null,\"r\":1.5}}}"
                               << true;
        // The last member of a name wins whatever its type, and objects are not merged: a is
        // "two", o holds only y, p is 3 and no longer an object, and q is an empty object.
        QTest::newRow("later member hides earlier")
            << "{\"a\":1,\"a\":\"two\",\"o\":{\"x\":1},\"o\":{\"y\":2},\"p\":{\"x\":1},\"p\":3,\"q\":4,\"q\":{}}"
            << true;
        QTest::newRow("commas optional and repeated") << "{,\"a\":1 \"b\":{,\"c\":2,,},}" << true;
        QTest::newRow("escapes in values") << "{\"a\":\"x\\\"y\\u00e9\\n\\q\",\"b\":\"\"}" << true;
        QTest::newRow("white space around everything") << " \t{ \"a\" :\r\n{ \"b\" : 1 } } " << true;
        QTest::newRow("trailing text ignored") << "{\"a\":1} garbage" << true;
        QTest::newRow("empty object and empty key") << "{\"\":{},\"e\":{}}" << true;
        QTest::newRow("numbers of every form")
            << "{\"a\":-7,\"b\":18446744073709551615,\"c\":1e5,\"d\":-,\"e\":99999999999999999999,\"f\":0.5e1}"
            << true;
        // The outermost object counts as a level: the root, a and b make three. One more object
        // inside, as in the four-level row below, and the text is refused.
        QTest::newRow("three levels") << "{\"a\":{\"b\":{\"c\":1}},\"d\":{\"e\":{}}}" << true;
        QTest::newRow("array") << "{\"a\":{\"b\":[1]}}" << false;
        // Escapes are taken in values but not in keys.
        QTest::newRow("escaped key") << "{\"a\\\"b\":1}" << false;
        QTest::newRow("key without its opening quotation mark") << "{7a\":1}" << false;
        QTest::newRow("four levels") << "{\"a\":{\"b\":{\"c\":{\"d\":1}}}}" << false;
        QTest::newRow("top level array") << "[{\"a\":1}]" << false;
        QTest::newRow("top level text") << "\"a\"" << false;
        QTest::newRow("unterminated string") << "{\"a\":\"x}" << false;
        QTest::newRow("key without colon") << "{\"a\" 1}" << false;
        QTest::newRow("text ends inside") << "{\"a\":{\"b\":1}" << false;
        // At the top level parseJson ignores the x as trailing text; inside an object this reader
        // refuses it.
        QTest::newRow("literal run into letters") << "{\"a\":truex}" << false;
        QTest::newRow("empty text") << "" << false;
    }

    void membersReadAsTheMap()
    {
        QFETCH(QString, text);
        QFETCH(bool, taken);
        JsonMembers members;
        QCOMPARE(members.read(text), taken);
        // A refused text must leave no half-read members behind, even where a was complete before
        // the trouble came, as in the row whose text ends inside.
        if (!taken) {
            QVERIFY(!members.root().contains(QStringLiteral("a")));
            QVERIFY(members.root().toMap().isEmpty());
            return;
        }
        bool ok = false;
        // parseJson serves as the reference here, so a change to its leniencies must be matched in
        // JsonMembers or these rows fail.
        const QVariantMap map = parseJson(text, ok).toMap();
        QVERIFY(ok);
        QVERIFY(answersAsMap(members.root(), map));
    }

    void membersFindKeysIgnoringCase()
    {
        JsonMembers members;
        QVERIFY(members.read(QStringLiteral("{\"EVENT\":{\"x\":{}}}")));
        // Ignoring case applies only to this question; contains(), object() and value() need the
        // exact key. The search also stays on one level, so x is found only through the EVENT
        // object.
        QVERIFY(members.root().containsKeyIgnoringCase(QStringLiteral("event")));
        QVERIFY(!members.root().contains(QStringLiteral("event")));
        QVERIFY(!members.root().containsKeyIgnoringCase(QStringLiteral("x"))); // a member of the inner object
        QVERIFY(members.root().object(QStringLiteral("EVENT")).containsKeyIgnoringCase(QStringLiteral("X")));
    }

    // On valid JSON the reader agrees with a strict parser, up to its number types.
    void agreesWithStrictJson()
    {
        const QString text = QStringLiteral(
            "{\"EVENT\":{\"U\":\"alice\",\"T\":\"PATH\",\"TS\":1397129466000,\"D\":{\"uuid\":\"x\",\"size\":-1,"
            "\"ok\":true,\"n\":null,\"list\":[1.25,\"\\u00e6\",{}]}}}");
        bool ok = false;
        const QVariantMap mine = parseJson(text, ok).toMap();
        QVERIFY(ok);
        const QVariantMap strict = QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap();
        const QVariantMap a = mine.value(QStringLiteral("EVENT")).toMap();
        const QVariantMap b = strict.value(QStringLiteral("EVENT")).toMap();
        QCOMPARE(a.value(QStringLiteral("U")), b.value(QStringLiteral("U")));
        // The two parsers may hold numbers in different variant types, so both sides are converted
        // before they are compared.
        QCOMPARE(a.value(QStringLiteral("TS")).toLongLong(), b.value(QStringLiteral("TS")).toLongLong());
        const QVariantMap ad = a.value(QStringLiteral("D")).toMap();
        const QVariantMap bd = b.value(QStringLiteral("D")).toMap();
        // QMap returns its keys sorted, so the lists compare directly. They include n, which shows
        // that a null member is kept as a key and not dropped.
        QCOMPARE(ad.keys(), bd.keys());
        QCOMPARE(ad.value(QStringLiteral("size")).toLongLong(), qlonglong(-1));
        QCOMPARE(ad.value(QStringLiteral("list")).toList().at(1), bd.value(QStringLiteral("list")).toList().at(1));
        QCOMPARE(ad.value(QStringLiteral("list")).toList().at(0).toDouble(), 1.25);
    }
};

QTEST_GUILESS_MAIN(JsonReaderTest)
#include "jsonreadertest.moc"
