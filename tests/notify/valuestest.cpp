// The exported value types, the client's message templates, and the pcommon types they
// rest on.
#include "credentials.h"
#include "error.h"
#include "hostinfo.h"
#include "protocolmessages.h"
#include "subscription.h"

#include <pcommon/notificationcenter.h>
#include <pcommon/owner.h>
#include <pcommon/puuid.h>
#include <pcommon/timetext.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace PNote;
using PeltoCommon::PUuid;

namespace {
// A version 1 UUID text for a time in milliseconds since 1970.
QString uuidAt(qint64 ms, quint16 clockSeq = 0x1234)
{
    // Version 1 UUIDs count 100 ns ticks from 15 October 1582. One millisecond is 10000 ticks, and
    // the constant is the tick count from that day to 1970, so ms = 0 yields exactly the constant.
    const quint64 ticks = quint64(ms) * 10000 + Q_UINT64_C(0x01B21DD213814000);
    // The tick count goes in with its lowest 32 bits first, then the middle 16, then the top 12,
    // so the text does not sort by time. The masks make room for the version digit 1 and the
    // variant bits: the default clockSeq 0x1234 becomes 9234 and 0x0042 becomes 8042. Fixed widths
    // with zero padding keep the text at 36 characters, which the rows that edit it by position
    // rely on.
    return QStringLiteral("%1-%2-%3-%4-0123456789ab")
        .arg(quint32(ticks & 0xffffffff), 8, 16, QLatin1Char('0'))
        .arg(quint32((ticks >> 32) & 0xffff), 4, 16, QLatin1Char('0'))
        .arg(quint32(((ticks >> 48) & 0x0fff) | 0x1000), 4, 16, QLatin1Char('0'))
        .arg(quint32((clockSeq & 0x3fff) | 0x8000), 4, 16, QLatin1Char('0'));
}

// Counts how often its slot runs, so a test can tell a queued call from one made during the post.
class Receiver : public QObject
{
    Q_OBJECT
public:
    int calls = 0;
public slots:
    // The notification test subscribes this slot by the text "HOOK", so the compiler will not
    // notice a rename that leaves that text behind.
    void HOOK() { ++calls; }
};
}

// Qt Test runs the private slots as test cases. A slot ending in _data fills the table for the
// slot of the same name, which then runs once for each row.
class ValuesTest : public QObject
{
    Q_OBJECT
private slots:
    void errorCodeTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // The texts are compared character for character, so rewording one in the library fails
        // its row.
        QTest::newRow("0") << 0 << "Great success!";
        QTest::newRow("3") << 3 << "AlreadyStartingError";
        QTest::newRow("8") << 8 << "InvalidMessageError";
        QTest::newRow("9") << 9 << "AuthenticationError";
        QTest::newRow("11") << 11 << "NoWebsocketManangerError";
        QTest::newRow("14") << 14 << "UnspecifiedWebsocketError";
        QTest::newRow("15") << 15 << "NotPausedError";
        // 16 and -1 are cast to ErrorCode all the same, and both must give the fallback text
        // instead of reading outside a table.
        QTest::newRow("16") << 16 << "WTF?!?!?!?!";
        QTest::newRow("negative") << -1 << "WTF?!?!?!?!";
    }

    void errorCodeTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(QString::fromLatin1(ErrorCodeToString(ErrorCode(code))), text);
    }

    void errorValue()
    {
        // Without a text of its own an error shows the name of its code; a text that is given
        // takes precedence.
        QCOMPARE(Error(InvalidMessageError).errorString(), QStringLiteral("InvalidMessageError"));
        QCOMPARE(Error(InvalidMessageError, QStringLiteral("why"), QVariant(1)).errorString(), QStringLiteral("why"));
        // Equality goes by the code: a different text and different data still leave two NoError
        // values equal.
        QVERIFY(Error() == Error(NoError, QStringLiteral("text"), QVariant(42)));
        const Error three(AlreadyStartingError);
        QVERIFY(three == AlreadyStartingError);
        QVERIFY(!(three != AlreadyStartingError));
        // valid() means that an error is present, so it is the opposite of success() and false for
        // a default value.
        QVERIFY(!Error().valid());
        QVERIFY(Error().success());
        QVERIFY(three.valid());
        QVERIFY(!three.success());
        QCOMPARE(Error(InvalidMessageError, QString(), QStringLiteral("raw")).data().toString(), QStringLiteral("raw"));
    }

    void credentials()
    {
        QVERIFY(!Credentials().isValid());
        // One empty part is enough to make the credentials invalid, whichever of the two it is.
        QVERIFY(!Credentials(QStringLiteral("u"), QString()).isValid());
        QVERIFY(!Credentials(QString(), QStringLiteral("t")).isValid());
        Credentials c(QStringLiteral("u"), QStringLiteral("t"));
        QVERIFY(c.isValid());
        c.clear();
        QVERIFY(!c.isValid());
        // User names differ by case: "u" and "U" are two users.
        QVERIFY(Credentials(QStringLiteral("u"), QStringLiteral("t")) != Credentials(QStringLiteral("U"), QStringLiteral("t")));
        QVERIFY(Credentials(QStringLiteral("u"), QStringLiteral("t")) == Credentials(QStringLiteral("u"), QStringLiteral("t")));
    }

    // Each segment of the request path is percent-encoded: nothing in a user name or token
    // can change the request line or add a header.
    void websocketUriIsEncoded_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "alice" << "abc123" << "/ws/alice/abc123";
        // A blank becomes %20, not a plus sign, and a slash inside the token becomes %2F, so the
        // path keeps its two segments after /ws.
        QTest::newRow("blank and slash") << "a b" << "x/y" << "/ws/a%20b/x%2Fy";
        QTest::newRow("CR LF") << "u" << "t\r\nX-Evil: 1" << "/ws/u/t%0D%0AX-Evil%3A%201";
        QTest::newRow("query and fragment") << "u?x" << "t#y" << "/ws/u%3Fx/t%23y";
        // The name is encoded byte by byte from its UTF-8 form: the one letter U+00F8 is the bytes
        // C3 B8 and gives %C3%B8.
        QTest::newRow("non-ASCII") << QString::fromUtf8("j\xc3\xb8rn") << "t" << "/ws/j%C3%B8rn/t";
        // The path is built even from credentials that isValid() rejects; both segments are then
        // empty, so a caller has to check validity itself.
        QTest::newRow("empty") << "" << "" << "/ws//";
    }

    void websocketUriIsEncoded()
    {
        QFETCH(QString, user);
        QFETCH(QString, token);
        QFETCH(QString, path);
        QCOMPARE(Credentials(user, token).websocketURI(), path);
    }

    void tokenNeverShown()
    {
        const Credentials c(QStringLiteral("alice"), QStringLiteral("topsecret"));
        QVERIFY(!c.toString().contains(QLatin1String("topsecret")));
        // The user name stays readable in the text, so the token can be hidden without losing
        // whose credentials they are.
        QVERIFY(c.toString().startsWith(QLatin1String("'alice'' / '")));
        QVERIFY(!c.maskedWebsocketURI().contains(QLatin1String("topsecret")));
        QVERIFY(c.maskedWebsocketURI().startsWith(QLatin1String("/ws/alice/")));
    }

    void subscription()
    {
        QCOMPARE(Subscription().toString(), QStringLiteral("Invalid subscription"));
        QVERIFY(Subscription() == Subscription());
        const PUuid id(uuidAt(1600000000000));
        QVERIFY(!id.isNull());
        QCOMPARE(Subscription(id, QStringLiteral("ALL")).toString(), QStringLiteral("Subscription ALL - ") + id.toString());
        // The id alone does not decide equality; the same id with another path is a different
        // subscription.
        QVERIFY(Subscription(id, QStringLiteral("ALL")) != Subscription(id, QStringLiteral("OTHER")));
        Subscription s;
        s.setLast(id);
        QCOMPARE(s.lastUUID(), id);
    }

    void hostInfo()
    {
        const HostInfo h(QStringLiteral("notify.example"), 443, true);
        QCOMPARE(h.addr(), QStringLiteral("notify.example"));
        QCOMPARE(h.port(), 443);
        QVERIFY(h.ssl());
        QVERIFY(HostInfo().addr().isEmpty());
    }

    // The templates stay as they are; what fills them is escaped so the result is JSON.
    void messageTemplates()
    {
        // Compared as text, not as parsed JSON, so the order of the keys and the absence of blanks
        // are fixed too.
        QCOMPARE(subscribeMessage(QStringLiteral("ALL"), QStringLiteral("Peltonest/2.2")),
                 QStringLiteral("{\"SUBSCRIBE\":{\"path\":\"ALL\",\"UA\":\"Peltonest/2.2\"}}"));
        // Holds the characters JSON requires to be escaped: a quote, a backslash, and control
        // characters with a short escape (the newline) and without one (0x01). Parsing the message
        // must return exactly this text.
        const QString agent = QStringLiteral("dev \"x\" \\ \n\x01");
        const QString message = subscribeMessage(QStringLiteral("ALL"), agent);
        QJsonParseError error;
        const QJsonObject parsed = QJsonDocument::fromJson(message.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(parsed.value(QStringLiteral("SUBSCRIBE")).toObject().value(QStringLiteral("UA")).toString(), agent);
        const PUuid a(uuidAt(1000)), b(uuidAt(2000));
        // The first argument fills FROM and the second TO; swapping them would ask for the range
        // backwards.
        QCOMPARE(getRangeMessage(a, b),
                 QStringLiteral("{\"GET_RANGE\":{\"FROM\":\"%1\",\"TO\":\"%2\"}}").arg(a.toString(), b.toString()));
        QCOMPARE(pingMessage(), QStringLiteral("{\"PING\":\"Ok\"}"));
    }

    void puuid()
    {
        QVERIFY(PUuid().isNull());
        QVERIFY(PUuid().toString().isEmpty());
        // A null id reports time 0, which is also the time of an id made for 1970, so isNull() is
        // what tells them apart.
        QCOMPARE(PUuid().toTimestamp(), qint64(0));
        QVERIFY(!PUuid().toDateTime().isValid());
        QVERIFY(PUuid(QStringLiteral("not a uuid")).isNull());
        // A well-formed UUID is still refused when it carries no time stamp, as version 4 is
        // random.
        QVERIFY(PUuid(QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301")).isNull()); // version 4
        // The trailing 123 shows that the milliseconds survive, which a conversion through whole
        // seconds would drop.
        const qint64 ms = 1700000000123;
        const PUuid id(uuidAt(ms));
        QCOMPARE(id.toTimestamp(), ms);
        QCOMPARE(id.toDateTime().toMSecsSinceEpoch(), ms);
        QCOMPARE(PUuid(id.toString()), id);
        QCOMPARE(PUuid(QLatin1Char('{') + id.toString().toUpper() + QLatin1Char('}')), id);
        // One millisecond later is 10000 ticks more, the smallest step uuidAt can make.
        const PUuid later(uuidAt(ms + 1));
        QVERIFY(id < later);
        QVERIFY(id <= later);
        QVERIFY(!(later <= id));
        // Same time stamp, different identifiers: ordered, but not equal.
        const PUuid sibling(uuidAt(ms, 0x0042));
        QVERIFY(sibling != id);
        // Exactly one direction may hold. If neither did, a sorted container would take the two
        // ids for duplicates and lose one.
        QVERIFY((sibling < id) != (id < sibling));
        QVERIFY(PUuid() < id);
    }

    // The text is read in place by QUuid's rules: the same identifier, or null where QUuid
    // gives no time-based one.
    void puuidReadsTextAsQUuid_data()
    {
        QTest::addColumn<QString>("text");
        const QString id = uuidAt(1700000000123);
        QTest::newRow("plain") << id;
        QTest::newRow("upper case") << id.toUpper();
        // The first ten characters cover the first group, its dash and one digit of the second
        // group.
        QTest::newRow("mixed case") << id.left(10).toUpper() + id.mid(10);
        QTest::newRow("braces") << QLatin1Char('{') + id + QLatin1Char('}');
        QTest::newRow("opening brace only") << QLatin1Char('{') + id;
        QTest::newRow("closing brace only") << id + QLatin1Char('}');
        QTest::newRow("text after the id") << id + QStringLiteral(" and more");
        QTest::newRow("two opening braces") << QStringLiteral("{{") + id + QLatin1Char('}');
        QTest::newRow("leading blank") << QLatin1Char(' ') + id;
        // The full text has 36 characters, so this cuts off the final b.
        QTest::newRow("one digit short") << id.left(35);
        QTest::newRow("one digit short in braces") << QLatin1Char('{') + id.left(35) + QLatin1Char('}');
        QTest::newRow("dash missing") << QString(id).remove(8, 1);
        // The dash moves from position 8 to 7 while the length stays 36, so a check of the length
        // alone would not catch it.
        QTest::newRow("dash moved") << id.left(7) + QLatin1Char('-') + id.mid(7, 1) + id.mid(9);
        QTest::newRow("no dashes") << QString(id).remove(QLatin1Char('-'));
        QTest::newRow("letter beyond f") << QString(id).replace(0, 1, QLatin1Char('g'));
        // U+0663 is a decimal digit to Unicode but not a hex digit, so a test with QChar::isDigit
        // would wrongly accept it.
        QTest::newRow("non-Latin-1 digit") << QString(id).replace(3, 1, QChar(0x0663));
        QTest::newRow("Latin-1 letter") << QString(id).replace(30, 1, QChar(0xe9));
        // Characters whose low seven bits are a hex digit.
        QTest::newRow("Latin-1 letter over 'a'") << QString(id).replace(30, 1, QChar(0xe1));
        // 0x0130 & 0x7f is 0x30, the code of '0', and 0x0141 & 0x7f in the next row is 0x41, the
        // code of 'A'. A table lookup that masks the character before checking its range would
        // read both as digits.
        QTest::newRow("letter over '0'") << QString(id).replace(0, 1, QChar(0x0130));
        QTest::newRow("letter over 'A' at the end") << QString(id).replace(35, 1, QChar(0x0141));
        QTest::newRow("version 4") << QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
        // Position 19 is the first digit of the fourth group, whose top bits are the variant.
        // uuidAt puts 9 there; 1 (binary 0001) and c (binary 1100) select other variants while the
        // version digit stays 1.
        QTest::newRow("version 1, NCS variant") << QString(id).replace(19, 1, QLatin1Char('1'));
        QTest::newRow("version 1, Microsoft variant") << QString(id).replace(19, 1, QLatin1Char('c'));
        QTest::newRow("null id") << QStringLiteral("00000000-0000-0000-0000-000000000000");
        QTest::newRow("empty") << QString();
        QTest::newRow("brace alone") << QStringLiteral("{");
    }

    void puuidReadsTextAsQUuid()
    {
        QFETCH(QString, text);
        // The expected result comes from QUuid itself, so the rows need not say which texts are
        // accepted.
        const QUuid reference(text);
        // Both conditions are needed: the version digit has its meaning only in the DCE variant.
        const bool timeBased = reference.version() == QUuid::Time && reference.variant() == QUuid::DCE;
        const PUuid id(text);
        QCOMPARE(id.isNull(), !timeBased);
        QCOMPARE(id.toQUuid(), timeBased ? reference : QUuid());
        QCOMPARE(id.toString(), timeBased ? reference.toString(QUuid::WithoutBraces) : QString());
        // Text given as a view has to be read the same way as a QString.
        QCOMPARE(PUuid(QStringView(text)), id);
    }

    void owner()
    {
        PeltoCommon::Owner o;
        QVERIFY(o.toString().isEmpty());
        QVERIFY(PeltoCommon::Owner::fromString(QString()).isEmpty());
        // The bar, the blank and the percent sign in these values are there to collide with
        // whatever separators and escapes the text form uses; they must come back unchanged.
        o.SetUsername(QStringLiteral("bob|x"));
        o.SetDevice(QStringLiteral("laptop 1"));
        o.SetFolder(PeltoCommon::PathInfo(QStringLiteral("/Shared/a%b"), QStringLiteral("team")));
        const PeltoCommon::Owner back = PeltoCommon::Owner::fromString(o.toString());
        QCOMPARE(back, o);
        // The fields are also checked one by one, since the comparison above would pass if both
        // sides had lost the same value.
        QCOMPARE(back.owner(), QStringLiteral("bob|x"));
        QCOMPARE(back.device(), QStringLiteral("laptop 1"));
        QCOMPARE(back.folder().first(), QStringLiteral("/Shared/a%b"));
    }

    void timeTexts()
    {
        QCOMPARE(PeltoCommon::timeZoneToString(0), QStringLiteral("+00:00"));
        // 19800 seconds are 5 hours and 30 minutes. Dividing a negative offset gives negative
        // hours and minutes, so the sign has to be written once and the parts taken without it.
        QCOMPARE(PeltoCommon::timeZoneToString(-19800), QStringLiteral("-05:30"));
        QCOMPARE(PeltoCommon::timeZoneToString(3600), QStringLiteral("+01:00"));
        // The form with an extra dash before the T is accepted and means the same time as the
        // standard form. The result is in seconds, not milliseconds.
        QCOMPARE(PeltoCommon::get_timestamp_from_string(QStringLiteral("2014-03-01-T12:30:00Z")), qint64(1393677000));
        QCOMPARE(PeltoCommon::get_timestamp_from_string(QStringLiteral("2014-03-01T12:30:00Z")), qint64(1393677000));
        // 13:30 at one hour ahead of UTC is 12:30 UTC, so the offset is subtracted.
        QCOMPARE(PeltoCommon::get_timestamp_from_string(QStringLiteral("2014-03-01T13:30:00+01:00")), qint64(1393677000));
        // Text that cannot be read gives 0, as does an empty string, so a caller cannot tell
        // either from 1970.
        QCOMPARE(PeltoCommon::get_timestamp_from_string(QStringLiteral("yesterday")), qint64(0));
        QCOMPARE(PeltoCommon::get_timestamp_from_string(QString()), qint64(0));
    }

    // Posting a name runs the subscribed slot on the receiver's thread, once per post;
    // "*" removes every subscription of a receiver.
    void notificationCenter()
    {
        Receiver receiver;
        PeltoCommon::NotificationCenter::AddSubscriber(QStringLiteral("TEST_HOOK"), QStringLiteral("HOOK"), &receiver);
        // Post returns how many subscribers it reached, here the one receiver.
        QCOMPARE(PeltoCommon::NotificationCenter::Post(QStringLiteral("TEST_HOOK")), 1);
        QCOMPARE(receiver.calls, 0); // queued, not called during the post
        // The queued call needs a running event loop, which this macro provides while it waits.
        QTRY_COMPARE(receiver.calls, 1);
        QCOMPARE(PeltoCommon::NotificationCenter::Post(QStringLiteral("OTHER")), 0);
        PeltoCommon::NotificationCenter::RemoveSubscriber(QStringLiteral("*"), &receiver);
        // With the subscription gone the same name reaches nobody, and the count drops from 1 to
        // 0.
        QCOMPARE(PeltoCommon::NotificationCenter::Post(QStringLiteral("TEST_HOOK")), 0);
    }
};

// Creates a QCoreApplication without a GUI, which gives the queued slot call its event loop and
// lets the tests run without a display.
QTEST_GUILESS_MAIN(ValuesTest)
#include "valuestest.moc"
