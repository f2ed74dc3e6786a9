// The service addresses of backup folders and files: one table of encodings checked against
// Python's urllib.parse.quote(s, safe="/+"), the folder part below a backup folder (including
// paths outside it, which get no address), the device segment and the sync-area devices, and
// the service path of a queue row's folder.
#include "serviceurls.h"

#include "../../app/settingsfixture.h"

#include "pnfl.h"
#include "pnflq.h"
#include "pnmpl.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

namespace {

// A user name that would add levels, a query and a fragment if it were written as stored.
const QString kUser = QStringLiteral("anna/b?c#");
// Written out by hand instead of computed with the encoder, so a wrong encoder cannot also change
// the expected value. The slash becomes %2F, the question mark %3F and the hash %23, which keeps
// the whole name in one path segment.
const QString kUserSegment = QStringLiteral("anna%2Fb%3Fc%23");
// The space tells the two output forms apart: addresses carry "My%20PC", while uploadFolderPath
// keeps "My PC".
const QString kDevice = QStringLiteral("My PC");

struct Encoding {
    QString text;
    QString encoded;
};

// Both encoding tests read this one table. Its order must stay fixed during a run, because the
// Python results are matched to the rows by index.
const QList<Encoding> &encodings()
{
    // Slash and plus pass through unchanged; other reserved characters become upper-case hex of
    // their UTF-8 bytes. U+00E6 is the two bytes C3 A6, hence %C3%A6. The four-byte row is one
    // character held as two UTF-16 units, so encoding unit by unit would give a wrong result.
    static const QList<Encoding> table = {
        {QStringLiteral("a+b c"), QStringLiteral("a+b%20c")},
        {QStringLiteral("#"), QStringLiteral("%23")},
        {QStringLiteral("\u00e6"), QStringLiteral("%C3%A6")},
        {QStringLiteral("50%"), QStringLiteral("50%25")},
        {QStringLiteral("/d/x y/z"), QStringLiteral("/d/x%20y/z")},
        {QStringLiteral("AZaz09-._~"), QStringLiteral("AZaz09-._~")},
        {QStringLiteral("?&=;:@,$!'()*"), QStringLiteral("%3F%26%3D%3B%3A%40%2C%24%21%27%28%29%2A")},
        {QStringLiteral("\\"), QStringLiteral("%5C")},
        {QStringLiteral("a\u0003b"), QStringLiteral("a%03b")},
        {QStringLiteral("\u65e5\u672c"), QStringLiteral("%E6%97%A5%E6%9C%AC")},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), QStringLiteral("%F0%9F%98%80")},
        {QString(), QString()},
    };
    return table;
}

}

// QtTest finds the slots by name: initTestCase runs once, init before each test function and each
// data row, and a slot ending in _data fills the table for the slot it is named after.
class ServiceUrlsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void percentEncodeTable();
    void percentEncodeMatchesPython();
    void mountpointPathPartTable_data();
    void mountpointPathPartTable();
    void deviceUrlSegments();
    void pathUrlTable_data();
    void pathUrlTable();
    void uploadFolderPathForms();

private:
    // Read again in each init, after the settings are in place. Expected addresses are built on
    // it, so the tests do not depend on a particular host.
    QString m_base;
};

void ServiceUrlsTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
}

void ServiceUrlsTest::init()
{
    // The store is renewed first and the base address read last, so m_base reflects the values set
    // in between. User and device are set again each time, which undoes the changes some tests
    // make to them.
    SettingsFixture::freshStore();
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(8443);
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(kUser);
    settings->setDevName(kDevice);
    m_base = settings->baseUrl();
    // Only scheme, port and context path are pinned, not the host. A failure here keeps QtTest
    // from running the test function that would follow.
    QVERIFY(m_base.startsWith(QLatin1String("https://")));
    QVERIFY(m_base.endsWith(QLatin1String(":8443/pfs")));
}

void ServiceUrlsTest::percentEncodeTable()
{
    for (const Encoding &row : encodings())
        QCOMPARE(percentEncodePath(row.text), row.encoded);
}

void ServiceUrlsTest::percentEncodeMatchesPython()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // Without an interpreter the comparison is skipped, not failed; percentEncodeTable still
    // checks the same rows.
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    QJsonArray inputs;
    for (const Encoding &row : encodings())
        inputs.append(row.text);
    QProcess process;
    // The arguments go to the process without a shell, so the script's quotes need no escaping.
    // Input is decoded as UTF-8 explicitly and json.dumps writes plain ASCII, so the locale cannot
    // alter the texts.
    process.start(python, {QStringLiteral("-c"),
                           QStringLiteral("import json, sys\n"
                                          "from urllib.parse import quote\n"
                                          "texts = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                                          "print(json.dumps([quote(t, safe='/+') for t in texts]))\n")});
    QVERIFY(process.waitForStarted(30000));
    process.write(QJsonDocument(inputs).toJson(QJsonDocument::Compact));
    // The script reads until end of input. With the channel left open it would keep waiting, and
    // waitForFinished would time out.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    const QJsonArray quoted = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    // Unparsable output gives an empty array. This check turns that into a failure; otherwise the
    // loop would compare nothing and pass.
    QCOMPARE(quoted.size(), encodings().size());
    for (int i = 0; i < quoted.size(); ++i)
        QCOMPARE(percentEncodePath(encodings().at(i).text), quoted.at(i).toString());
}

void ServiceUrlsTest::mountpointPathPartTable_data()
{
    // An empty "full" asks for the name alone, even when a folder is given. Unlike
    // percentEncodePath, this function must write a plus as %2B.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("part");

    // The create request: no local path, the encoded name alone.
    QTest::newRow("name a+b c") << "a+b c" << "" << "" << "a%2Bb%20c";
    QTest::newRow("name My Docs") << "My Docs" << "" << "" << "My%20Docs";
    QTest::newRow("name with #") << "C#" << "" << "" << "C%23";
    QTest::newRow("name with ae") << "\u00e6" << "" << "" << "%C3%A6";
    QTest::newRow("name with %") << "50%" << "" << "" << "50%25";
    // The control character is dropped from the name, whereas percentEncodePath writes it as %03.
    QTest::newRow("name with U+0003") << "Da\u0003ta" << "" << "" << "Data";
    QTest::newRow("full path only") << "Data" << "/d/Data" << "" << "Data";

    QTest::newRow("file below") << "Data" << "/d/Data" << "/d/Data/sub/x y.txt" << "Data/sub/x%20y.txt";
    QTest::newRow("folder itself") << "Data" << "/d/Data" << "/d/Data" << "Data";
    QTest::newRow("network folder itself") << "Data" << "//server/share/Data" << "//server/share/Data" << "Data";
    QTest::newRow("plus below") << "ab" << "/d/ab" << "/d/ab/c+d" << "ab/c%2Bd";
    // Repeated separators collapse, so a//b leaves no empty segment.
    QTest::newRow("double slash below") << "x" << "/d/x" << "/d/x/a//b" << "x/a/b";
    // The root already ends in a slash; adding another before comparing would look for "//" and
    // miss /x/y.
    QTest::newRow("folder at root") << "Root" << "/" << "/x/y" << "Root/x/y";
    QTest::newRow("folder with slash") << "Data" << "/d/Data/" << "/d/Data/f" << "Data/f";

    // Nothing inside this folder: no address at all, so no request reaches another remote path.
    QTest::newRow("sibling with same start") << "Data" << "/d/Data" << "/d/Database/x" << "";
    QTest::newRow("other tree") << "Data" << "/d/Data" << "/e/elsewhere/file" << "";
    QTest::newRow("parent") << "Data" << "/d/Data" << "/d" << "";
    // The comparison respects letter case, so /d/data is not /d/Data.
    QTest::newRow("other letter case") << "Data" << "/d/Data" << "/d/data/x" << "";
}

void ServiceUrlsTest::mountpointPathPartTable()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QString, full);
    QFETCH(QString, part);
    QCOMPARE(mountpointPathPart(name, folder, full), part);
}

void ServiceUrlsTest::deviceUrlSegments()
{
    // This computer's device and the user name are one segment each.
    const QString own = deviceUrl(QString());
    QCOMPARE(own, m_base + QLatin1Char('/') + kUserSegment + QStringLiteral("/My%20PC"));
    // StrictMode reports stray characters instead of repairing them, so a missed encoding shows up
    // as an invalid address.
    const QUrl url = QUrl::fromEncoded(own.toLatin1(), QUrl::StrictMode);
    QVERIFY(url.isValid());
    QVERIFY(!url.hasQuery());
    QVERIFY(!url.hasFragment());
    QCOMPARE(url.path(QUrl::FullyDecoded), QStringLiteral("/pfs/") + kUser + QStringLiteral("/My PC"));

    // Slash and plus in the device name are both encoded, so "a/b+c" remains one segment.
    PNSettings::instance()->setDevName(QStringLiteral("a/b+c"));
    QCOMPARE(deviceUrl(QString()), m_base + QLatin1Char('/') + kUserSegment + QStringLiteral("/a%2Fb%2Bc"));

    // A device given by the caller (the sync area's fixed names) is written as given.
    QCOMPARE(deviceUrl(QStringLiteral("Pelto")), m_base + QLatin1Char('/') + kUserSegment + QStringLiteral("/Pelto"));
}

void ServiceUrlsTest::pathUrlTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("tail"); // after base, "/" and the user segment; empty: no URL

    QTest::newRow("own device") << "Data" << "/d/Data" << "My PC" << "/d/Data/sub/x y.txt"
                                << "/My%20PC/Data/sub/x%20y.txt";
    // The folder row says "Old", but the address uses the device name from the current settings.
    QTest::newRow("registered under an old name") << "Data" << "/d/Data" << "Old" << "/d/Data/f"
                                                  << "/My%20PC/Data/f";
    // The sync device is recognised in any of the tested letter cases and written in its fixed
    // spelling: PELTO becomes the first Pelto, and the second is the folder name.
    QTest::newRow("sync area PELTO") << "Pelto" << "/s/Pelto" << "PELTO" << "/s/Pelto/a b" << "/Pelto/Pelto/a%20b";
    QTest::newRow("sync test area") << "T" << "/s/T" << "Sync_Test" << "/s/T/f" << "/sync_test/T/f";
    QTest::newRow("folder itself") << "a+b c" << "/d/a+b c" << "My PC" << "/d/a+b c" << "/My%20PC/a%2Bb%20c";
    // /d/Data2/f begins with the text /d/Data, but no separator follows it, so a plain prefix test
    // would wrongly accept it.
    QTest::newRow("outside the folder") << "Data" << "/d/Data" << "My PC" << "/d/Data2/f" << "";
}

void ServiceUrlsTest::pathUrlTable()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QString, device);
    QFETCH(QString, file);
    QFETCH(QString, tail);
    const PNMPL mountpoint(name, folder, device);
    const QString url = pathUrl(mountpoint, QFileInfo(file));
    // Returns before the comparison below, which would otherwise expect the base and user segment
    // instead of nothing at all.
    if (tail.isEmpty()) {
        QVERIFY2(url.isEmpty(), qPrintable(url));
        return;
    }
    QCOMPARE(url, m_base + QLatin1Char('/') + kUserSegment + tail);
    QVERIFY(QUrl::fromEncoded(url.toLatin1(), QUrl::StrictMode).isValid());
}

void ServiceUrlsTest::uploadFolderPathForms()
{
    PNSettings::instance()->setUname(QStringLiteral("anna"));

    // A backup row: this computer's device as stored, the folder part encoded.
    const PNMPL data(QStringLiteral("Data"), QStringLiteral("/d/Data"), QStringLiteral("Old"));
    // The file name is left out: sub dir/x.txt yields a path ending in the encoded folder.
    const PNFLq backupRow(QStringLiteral("ADD"), PNFL(QFileInfo(QStringLiteral("/d/Data/sub dir/x.txt"))));
    QCOMPARE(uploadFolderPath(data, backupRow), QStringLiteral("anna/My PC/Data/sub%20dir"));
    // A file directly in the backup folder ends the path at the folder name, with no trailing
    // slash.
    const PNFLq topRow(QStringLiteral("ADD"), PNFL(QFileInfo(QStringLiteral("/d/Data/x.txt"))));
    QCOMPARE(uploadFolderPath(data, topRow), QStringLiteral("anna/My PC/Data"));

    // A sync row: the folder row's device.
    const PNMPL sync(QStringLiteral("Pelto"), QStringLiteral("/s/Pelto"), QStringLiteral("Pelto"));
    const PNFLq syncRow{QFileInfo(QStringLiteral("/s/Pelto/docs/f.txt"))};
    // Confirms that a row built from the file information alone counts as a sync row, which the
    // device choice below relies on.
    QVERIFY(syncRow.sync());
    QCOMPARE(uploadFolderPath(sync, syncRow), QStringLiteral("anna/Pelto/Pelto/docs"));

    // A row whose folder lies outside the backup folder has no service path.
    const PNFLq stray(QStringLiteral("ADD"), PNFL(QFileInfo(QStringLiteral("/e/x.txt"))));
    QVERIFY(uploadFolderPath(data, stray).isEmpty());
}

// Runs with a core application only, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(ServiceUrlsTest)
#include "serviceurls.moc"
