// The lenient JSON reader: value mapping, its leniencies, its failures, and the bound on
// nesting.
#include "jsonreader.h"

#include <QTest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>

using PNote::containsKeyIgnoringCase;
using PNote::parseJson;


class JsonReaderTest : public QObject
{
    Q_OBJECT
private slots:
    void values_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QVariant>("expected");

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
        QTest::newRow("key without opening quote loses a letter")
            << "{7a\":1,\"b\":2}" << true << QVariant(ab);
        QTest::newRow("double") << "1.5" << true << QVariant(1.5);
        QTest::newRow("negative") << "-7" << true << QVariant(qlonglong(-7));
        QTest::newRow("unsigned") << "18446744073709551615" << true << QVariant(qulonglong(18446744073709551615ULL));
        QTest::newRow("exponent without point") << "1e5" << true << QVariant(qulonglong(0));
        QTest::newRow("lone minus") << "-" << true << QVariant(qlonglong(0));
        QTest::newRow("beyond 64 bits") << "99999999999999999999" << true << QVariant(qulonglong(0));
        QTest::newRow("leading plus fails") << "+1" << false << QVariant();
        QTest::newRow("true") << "true" << true << QVariant(true);
        QTest::newRow("false") << " false " << true << QVariant(false);
        QTest::newRow("true followed by letters") << "truex" << true << QVariant(true);
        QTest::newRow("cut literal") << "tru" << false << QVariant();
        QTest::newRow("null") << "null" << true << QVariant();
        QTest::newRow("string escapes") << "\"a\\\"b\\\\c\\/d\\n\\t\"" << true
                                       << QVariant(QStringLiteral("a\"b\\c/d\n\t"));
        QTest::newRow("unknown escape dropped") << "\"a\\qb\"" << true << QVariant(QStringLiteral("ab"));
        QTest::newRow("u escape") << "\"\\u00e9\"" << true << QVariant(QString(QChar(0xe9)));
        QTest::newRow("short u escape fails") << "\"\\u00\"" << false << QVariant();
        QTest::newRow("unterminated string fails") << "\"abc" << false << QVariant();
        QTest::newRow("empty text fails") << "" << false << QVariant();
        QTest::newRow("white space only fails") << " \t\r\n" << false << QVariant();
        QTest::newRow("key without colon fails") << "{\"a\" 1}" << false << QVariant(QVariantMap());
        QTest::newRow("text ends inside object") << "{\"a\":1" << false << QVariant(QVariantMap());
        QTest::newRow("text ends inside array") << "[1,2" << false << QVariant(QVariantList());
        QTest::newRow("nested failure empties the whole")
            << "{\"a\":{\"b\":[1,}" << false << QVariant(QVariantMap());
        QTest::newRow("misplaced token") << "]" << false << QVariant();
    }

    void values()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QVariant, expected);
        bool parsedOk = !ok;
        const QVariant value = parseJson(text, parsedOk);
        QCOMPARE(parsedOk, ok);
        QCOMPARE(value.userType(), expected.userType());
        QCOMPARE(value, expected);
    }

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
        const QString arrays = QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'));
        bool parsedOk = false;
        parseJson(arrays, parsedOk);
        QCOMPARE(parsedOk, ok);
        QString objects;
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
        QCOMPARE(a.value(QStringLiteral("TS")).toLongLong(), b.value(QStringLiteral("TS")).toLongLong());
        const QVariantMap ad = a.value(QStringLiteral("D")).toMap();
        const QVariantMap bd = b.value(QStringLiteral("D")).toMap();
        QCOMPARE(ad.keys(), bd.keys());
        QCOMPARE(ad.value(QStringLiteral("size")).toLongLong(), qlonglong(-1));
        QCOMPARE(ad.value(QStringLiteral("list")).toList().at(1), bd.value(QStringLiteral("list")).toList().at(1));
        QCOMPARE(ad.value(QStringLiteral("list")).toList().at(0).toDouble(), 1.25);
    }
};

QTEST_GUILESS_MAIN(JsonReaderTest)
#include "jsonreadertest.moc"
