// The update manifest and its versions: how version texts are read and compared, what a
// manifest yields, and how a check result reads in the log.
#include "updatestate.h"

#include <QCoreApplication>
#include <QXmlStreamReader>
#include <QtTest>

using Pelto::UpdateState;

// The isNewerThan table stores PVersion values in its columns, and QtTest keeps those in QVariant,
// so the type has to be known to the meta-type system before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(PVersion)

class UpdateStateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // QtTest calls a slot ending in _data first and then runs the slot of the same name once for
    // each row, so the two names must stay in step.
    void setVersion_data();
    void setVersion();
    void badTextKeepsTheVersion();
    void isNewerThan_data();
    void isNewerThan();

    void parse_data();
    void parse();
    void toStringAndCurrent();
};

void UpdateStateTest::initTestCase()
{
    // The application version plays the running version. The "newer" column of setVersion and the
    // texts in toStringAndCurrent both rest on this value, so they must change together with it.
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
}

void UpdateStateTest::setVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("warns");
    QTest::addColumn<bool>("newer"); // than the running 3.0.21.201

    QTest::newRow("the running version") << "3.0.21.201" << "3.0.21.201" << false << false;
    QTest::newRow("three parts get build 1") << "3.0.22" << "3.0.22.1" << false << true;
    // Fewer than three parts are refused, so the version keeps its initial -1 in all four places
    // and does not count as new.
    QTest::newRow("two parts") << "3.1" << "-1.-1.-1.-1" << true << false;
    QTest::newRow("empty") << "" << "-1.-1.-1.-1" << true << false;
    // Neither the fourth part (0) nor the fifth (7) becomes the build: it is 1, just as with three
    // parts.
    QTest::newRow("five parts") << "4.0.0.0.7" << "4.0.0.1" << false << true;
    QTest::newRow("not a number") << "3.x.0.0" << "3.0.0.0" << false << false;
    // The empty part still holds its place and reads as 0. If it were dropped, the remaining 3, 22
    // and 5 would shift to the left.
    QTest::newRow("empty part") << "3..22.5" << "3.0.22.5" << false << true;
    QTest::newRow("build decides") << "3.0.21.202" << "3.0.21.202" << false << true;
}

void UpdateStateTest::setVersion()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(bool, warns);
    QFETCH(bool, newer);

    if (warns) {
        // The expected message has to be announced before the call that logs it, and the test
        // fails if it never arrives.
        const QString message = QStringLiteral("Invalid version string for PVersion::setVersion \"%1\"").arg(text);
        QTest::ignoreMessage(QtDebugMsg, qPrintable(message));
    }
    PVersion version;
    version.setVersion(text);
    QCOMPARE(version.toString(), expected);
    // The quiet reader of a state's version agrees, without a word.
    QCOMPARE(PVersion::fromText(text).toString(), expected);
    QCOMPARE(UpdateState(text).isNewVersion(), newer);
}

// Starts from a version already set, since a default one could not show whether a refused text
// keeps the old value or resets it.
void UpdateStateTest::badTextKeepsTheVersion()
{
    PVersion version;
    version.setVersion(QStringLiteral("3.0.22.7"));
    QTest::ignoreMessage(QtDebugMsg, "Invalid version string for PVersion::setVersion \"4\"");
    version.setVersion(QStringLiteral("4"));
    QCOMPARE(version.toString(), QStringLiteral("3.0.22.7"));
}

void UpdateStateTest::isNewerThan_data()
{
    QTest::addColumn<PVersion>("a");
    QTest::addColumn<PVersion>("b");
    QTest::addColumn<bool>("newer");

    QTest::newRow("equal") << PVersion(3, 0, 21, 201) << PVersion(3, 0, 21, 201) << false;
    QTest::newRow("major wins over the rest") << PVersion(4, 0, 0, 0) << PVersion(3, 9, 99, 999) << true;
    QTest::newRow("older major") << PVersion(2, 9, 99, 999) << PVersion(3, 0, 0, 0) << false;
    QTest::newRow("minor") << PVersion(3, 1, 0, 0) << PVersion(3, 0, 21, 201) << true;
    // The hotfix decides first: 20 is below 21, so the build of 999 against 1 no longer matters.
    QTest::newRow("hotfix") << PVersion(3, 0, 20, 999) << PVersion(3, 0, 21, 1) << false;
    QTest::newRow("build") << PVersion(3, 0, 21, 202) << PVersion(3, 0, 21, 201) << true;
    // A default version holds -1 in each part, which is below even 0.0.0.0.
    QTest::newRow("unknown is never newer") << PVersion() << PVersion(0, 0, 0, 0) << false;
}

void UpdateStateTest::isNewerThan()
{
    QFETCH(PVersion, a);
    QFETCH(PVersion, b);
    QFETCH(bool, newer);
    QCOMPARE(a.isNewerThan(b), newer);
}

// In the row where pc lacks bin, mac is read first and leaves m.bin behind, so pc ends up with
// m.bin beside its own PB. Nothing flows back: mac keeps an empty script because the script texts
// came later.
void UpdateStateTest::parse_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("pc");  // bin, binmd5, script, scriptmd5
    QTest::addColumn<QStringList>("mac"); // the same

    QTest::newRow("compact pc entry")
        << QByteArray("<versions><pc><number>3.0.22.1</number><bin>https://h/d/a.bin</bin><binmd5>B1</binmd5>"
                      "<script>https://h/d/update.sh</script><scriptmd5>S1</scriptmd5></pc></versions>")
        << "3.0.22.1" << QStringList{"https://h/d/a.bin", "B1", "https://h/d/update.sh", "S1"}
        << QStringList{"", "", "", ""};
    QTest::newRow("indented, both platforms")
        << QByteArray("<?xml version=\"1.0\"?>\n<versions>\n  <mac>\n    <number>9.9.9.9</number>\n"
                      "    <bin>m.bin</bin>\n    <binmd5>MB</binmd5>\n    <script>m.sh</script>\n"
                      "    <scriptmd5>MS</scriptmd5>\n  </mac>\n  <pc>\n    <number>3.0.23.4</number>\n"
                      "    <bin>p.bin</bin>\n    <binmd5>PB</binmd5>\n    <script>p.sh</script>\n"
                      "    <scriptmd5>PS</scriptmd5>\n  </pc>\n</versions>\n")
        << "3.0.23.4" << QStringList{"p.bin", "PB", "p.sh", "PS"} << QStringList{"m.bin", "MB", "m.sh", "MS"};
    // The version is shared, and the working texts carry over from one platform to the next.
    QTest::newRow("only mac holds a number, pc lacks bin")
        << QByteArray("<versions><mac><number>3.1.0.0</number><bin>m.bin</bin><binmd5>MB</binmd5></mac>"
                      "<pc><binmd5>PB</binmd5><script>p.sh</script><scriptmd5>PS</scriptmd5></pc></versions>")
        << "3.1.0.0" << QStringList{"m.bin", "PB", "p.sh", "PS"} << QStringList{"m.bin", "MB", "", ""};
    QTest::newRow("last number wins")
        << QByteArray("<versions><pc><number>3.0.30.0</number></pc><mac><number>3.0.22.0</number></mac></versions>")
        << "3.0.22.0" << QStringList{"", "", "", ""} << QStringList{"", "", "", ""};
    QTest::newRow("names are case-sensitive")
        << QByteArray("<versions><PC><Number>4.0.0.0</Number></PC><pc><BIN>x</BIN></pc></versions>")
        << "-1.-1.-1.-1" << QStringList{"", "", "", ""} << QStringList{"", "", "", ""};
    // The pc entry was closed before the error and survives. The mac bin breaks off at a
    // mismatched end tag, so its "m" is not taken over.
    QTest::newRow("broken XML keeps what was read")
        << QByteArray("<versions><pc><number>3.0.22.1</number><bin>p.bin</bin></pc><mac><bin>m</bogus>")
        << "3.0.22.1" << QStringList{"p.bin", "", "", ""} << QStringList{"", "", "", ""};
    // Well-formed XML without any of the known elements gives the same result as a default state.
    QTest::newRow("not a manifest") << QByteArray("<html><body>Not found</body></html>") << "-1.-1.-1.-1"
                                    << QStringList{"", "", "", ""} << QStringList{"", "", "", ""};
}

void UpdateStateTest::parse()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, version);
    QFETCH(QStringList, pc);
    QFETCH(QStringList, mac);

    QXmlStreamReader reader(manifest);
    const UpdateState state = UpdateState::parse(reader);
    QCOMPARE(state.version.toString(), version);
    // Flattens an entry in the order of the pc and mac columns, so one comparison covers all four
    // texts.
    const auto texts = [](const Pelto::UpdateManifestEntry &entry) {
        return QStringList{entry.binary.address, entry.binary.md5, entry.script.address, entry.script.md5};
    };
    QCOMPARE(texts(state.pcEntry()), pc);
    QCOMPARE(texts(state.mac), mac);
    // The manifests here carry no sizes, so parsing must leave them at -1.
    QCOMPARE(state.pc.binary.size, qint64(-1));
    QCOMPARE(state.pc.script.size, qint64(-1));
}

void UpdateStateTest::toStringAndCurrent()
{
    const UpdateState current = UpdateState::current();
    QCOMPARE(current.version.toString(), QStringLiteral("3.0.21.201"));
    QVERIFY(!current.isNewVersion());
    QCOMPARE(current.toString(), QStringLiteral("Updated 3.0.21.201"));

    // An unknown version is not a new one, so it also takes the "Updated" form, with its -1 parts
    // shown as they are.
    const UpdateState none;
    QCOMPARE(none.version.toString(), QStringLiteral("-1.-1.-1.-1"));
    QCOMPARE(none.toString(), QStringLiteral("Updated -1.-1.-1.-1"));

    UpdateState offered(QStringLiteral("3.0.22"));
    offered.pc.binary = {QStringLiteral("https://h/a.bin"), QStringLiteral("ab12"), -1};
    offered.pc.script = {QStringLiteral("https://h/update.sh"), QStringLiteral("cd34"), -1};
    QCOMPARE(offered.toString(),
             QStringLiteral("New version Files :\nBinaryFile Path : https://h/a.bin Checksum : ab12 \n"
                            "ScriptFile : Path : https://h/update.sh Checksum : cd34"));
}

// Runs with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(UpdateStateTest)
#include "updatestate.moc"
