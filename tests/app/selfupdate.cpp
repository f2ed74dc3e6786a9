// Self-update against the local service's update folder: the check, the two downloads with
// their checksums, and what is handed to the update script (a fake launcher records it).
#include "settingsfixture.h"

#include "clientupdatedownloader.h"
#include "clientupdater.h"
#include "quitrequest.h"

#include "launcher/fakelauncher.h"
#include "localservice.h"
#include "updatesignature.h"
#include "updatesigning.h"
#include "plog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using Pelto::ClientUpdater;
using Pelto::UpdateState;

namespace {

// A launched update asks the application to quit; should no handler catch it, no local
// event loop runs in this process afterwards: every wait here polls (QTRY_*).
constexpr int kWaitMs = 30000;
// Watched gives this to the updater, and the tests compare it byte for byte with the header the
// service received.
const QByteArray kUserAgent = "Desktop_Tovena_Personal_Backup 3.0.21.201 Test_OS 1.0 x86_64";

// lstat judges a link itself and not its target. The result is the permission bits without the
// file type, or -1 when the path can't be read, which matches no expected mode.
int modeOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return info.st_mode & 07777;
}

// The digest is lower-case hex, the form used in the manifests here; one row of
// failedUpdatesLaunchNothing turns it into upper case to show that both are accepted.
QByteArray md5Of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// A file that can't be opened reads as empty, so comparing it with expected content fails without
// a separate check.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray randomBytes(int size)
{
    // The bytes can start uninitialized because the loop overwrites each one. bounded(256) gives 0
    // to 255, so zeros and line breaks occur too and must survive the transfer.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// The updater with everything it reports collected.
struct Watched
{
    // The handlers capture this, so the object must stay where it was built. They are connected
    // before a test can start a check, so no answer is missed. The manager may be null, as
    // withoutNetworkAccessNothingStarts needs.
    explicit Watched(QNetworkAccessManager *manager, const QUrl &versions)
        : updater(manager)
    {
        updater.setUserAgent(kUserAgent);
        updater.setVersionsUrl(versions);
        QObject::connect(&updater, &ClientUpdater::updateCheckCompleted,
                         [this](const UpdateState &state) { checks.append(state); });
        QObject::connect(&updater, &ClientUpdater::updateFailed,
                         [this](const QString &reason) { failures.append(reason); });
        QObject::connect(&updater, &ClientUpdater::downloadProgress,
                         [this](qint64 received, qint64 total) { progress.append({received, total}); });
    }

    // Checks and hands the result to startUpdate, as the start-up task does.
    bool checkAndStart()
    {
        updater.checkUpdate();
        // The wait runs the event loop, which the reply needs to arrive. A timeout gives false, so
        // startUpdate is never called without a check result.
        if (!QTest::qWaitFor([this] { return !checks.isEmpty(); }, kWaitMs))
            return false;
        // The result is handed on whether or not it names a newer version; callers check that
        // themselves.
        updater.startUpdate(checks.last());
        return true;
    }

    ClientUpdater updater;
    // Answers are appended and never merged, so the size shows how often a check was answered, and
    // a surplus answer is visible.
    QList<UpdateState> checks;
    QStringList failures;
    // Received and total bytes, in the order reported; the total may be -1 while it is unknown.
    QList<QPair<qint64, qint64>> progress;
};

}

// The tests share one service, one network manager and one fake launcher. init() clears faults,
// recorded requests and starts, which is why tests can expect exact counts. Files in the download
// folder stay from test to test, so each test that depends on one stores it first or sets a fault.
class SelfUpdateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void checkAnswers_data();
    void checkAnswers();
    void secondCheckWhileOneRunsDoesNothing();
    void plainHttpManifestIsRefused();
    void withoutNetworkAccessNothingStarts();

    void installsExactlyTheVerifiedFiles();
    void failedUpdatesLaunchNothing_data();
    void failedUpdatesLaunchNothing();
    void aFailedUpdateCanBeRetried();

    void onlyTheSignedManifestIsInstalled();
    void signatureChecks_data();
    void signatureChecks();

    void progressIsCombined();
    void downloaderNeverAdoptsAnExistingFile();
    void shortWriteIsAFailure();

private:
    QUrl downloadUrl(const QString &name) const;
    // ChangedAfterSigning keeps a genuine signature but for different bytes, which is another case
    // than having no signature at all.
    enum class Signing { Signed, Unsigned, ChangedAfterSigning };
    // Puts the two files and a manifest naming them into the update folder, with the
    // manifest's signature unless told otherwise.
    bool publish(const QByteArray &binary, const QByteArray &script, const QString &binaryMd5,
                 const QString &scriptMd5, const QString &binaryAddress = {}, bool withScriptMd5 = true,
                 Signing signing = Signing::Signed);
    QStringList updateFolders() const;

    LocalService m_service;
    QNetworkAccessManager m_manager;
    // Stands in for the system launcher between init() and cleanup(), so update scripts are
    // recorded and not run.
    Platform::FakeLauncher m_launcher;
    // The updater creates its update-* folders in here, and updateFolders() looks for them here.
    QString m_temp;
};

void SelfUpdateTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    // Several tests look for refusals and failures in the captured log, so the level is set low.
    plog::setLevel(plog::Level::Trace);
    // Requests without a TLS configuration of their own take this default, so it must be in place
    // before the first one is sent.
    QSslConfiguration::setDefaultConfiguration(LocalService::sslConfiguration());
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    m_temp = PNSettings::instance()->tempFolder();
    QVERIFY(!m_temp.isEmpty());
}

// Runs before every test function and every data row, so a row never sees the requests, faults or
// folders of the row before it.
void SelfUpdateTest::init()
{
    m_service.clearFaults();
    m_service.clearRequests();
    m_launcher.clear();
    // The updater is not handed a launcher directly; it is replaced for the whole process, and
    // cleanup() takes it back.
    Platform::setScriptLauncher(&m_launcher);
    // A folder left from before would upset the tests that expect exactly one, or none.
    for (const QString &folder : updateFolders())
        QDir(folder).removeRecursively();
}

void SelfUpdateTest::cleanup()
{
    // QtTest calls this after a failed test as well, so the pointer to the member doesn't outlast
    // a test.
    Platform::setScriptLauncher(nullptr);
}

QUrl SelfUpdateTest::downloadUrl(const QString &name) const
{
    return QUrl(m_service.origin() + QStringLiteral("/download/") + name);
}

// The checksums come from the caller and are not computed here, so a test can publish wrong ones
// under a valid signature. The result is false if signing or storing any of the files fails.
bool SelfUpdateTest::publish(const QByteArray &binary, const QByteArray &script, const QString &binaryMd5,
                             const QString &scriptMd5, const QString &binaryAddress, bool withScriptMd5,
                             Signing signing)
{
    // Another address changes only what the manifest says. The binary is still stored under its
    // usual name, so a test can show that nobody asked for it.
    const QString bin = binaryAddress.isEmpty() ? downloadUrl(QStringLiteral("tovena-3.0.22.1.bin")).toString()
                                                : binaryAddress;
    // The signature covers these exact bytes, so the text must be complete before it is signed.
    QByteArray manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions>\n  <pc>\n"
                          "    <number>3.0.22.1</number>\n    <bin>"
        + bin.toUtf8() + "</bin>\n    <binmd5>" + binaryMd5.toLatin1() + "</binmd5>\n    <script>"
        + downloadUrl(QStringLiteral("update.sh")).toEncoded() + "</script>\n";
    // Leaving the element out differs from a wrong checksum: the updater then has nothing to
    // compare the script with.
    if (withScriptMd5)
        manifest += "    <scriptmd5>" + scriptMd5.toLatin1() + "</scriptmd5>\n";
    manifest += "  </pc>\n</versions>\n";
    QByteArray signature;
    if (signing != Signing::Unsigned) {
        // Signing comes before the change below; the other way round, the altered manifest would
        // verify.
        signature = signUpdateManifest(manifest);
        if (signature.isEmpty())
            return false;
    }
    // The changed number still parses and is still newer than the running version, so only the
    // signature can stop this update.
    if (signing == Signing::ChangedAfterSigning)
        manifest.replace("<number>3.0.22.1</number>", "<number>3.0.22.2</number>");
    // No signature is an empty file's absence: the old one goes.
    const bool signatureStored = signing == Signing::Unsigned
        ? QFile::remove(m_service.dataDir() + QStringLiteral("/download/versions.xml.sig"))
            || !QFile::exists(m_service.dataDir() + QStringLiteral("/download/versions.xml.sig"))
        : m_service.putDownloadFile(QStringLiteral("versions.xml.sig"), signature);
    // The manifest is stored after the files it names. A failure ends the chain, and the result of
    // storing or removing the signature counts too.
    return m_service.putDownloadFile(QStringLiteral("tovena-3.0.22.1.bin"), binary)
        && m_service.putDownloadFile(QStringLiteral("update.sh"), script)
        && m_service.putDownloadFile(QStringLiteral("versions.xml"), manifest) && signatureStored;
}

QStringList SelfUpdateTest::updateFolders() const
{
    QStringList folders;
    const QDir temp(m_temp);
    // Only folders match, so a plain file whose name starts with update- is neither counted nor
    // removed by init().
    for (const QString &name : temp.entryList({QStringLiteral("update-*")}, QDir::Dirs | QDir::NoDotAndDotDot))
        folders << temp.filePath(name);
    return folders;
}

void SelfUpdateTest::checkAnswers_data()
{
    QTest::addColumn<QByteArray>("number"); // empty: no manifest
    QTest::addColumn<int>("status");        // a fault's status, 0 for none
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("newer");
    // The time is set when the server answered and offered nothing newer, even if the number was
    // unusable; a failed request or a newer version leaves it unset.
    QTest::addColumn<bool>("checkTimeSet");

    QTest::newRow("running version") << QByteArray("3.0.21.201") << 0 << "3.0.21.201" << false << true;
    // The number has three parts and the result has four: 3.0.22 becomes 3.0.22.1.
    QTest::newRow("newer version") << QByteArray("3.0.22") << 0 << "3.0.22.1" << true << false;
    // Two parts are too few, so the version becomes -1 in all four places and doesn't count as
    // newer.
    QTest::newRow("too short a version") << QByteArray("3.1") << 0 << "-1.-1.-1.-1" << false << true;
    QTest::newRow("no manifest") << QByteArray() << 404 << "-1.-1.-1.-1" << false << false;
    // A newer manifest is stored here, but the fault answers in its place, so its number must not
    // come through.
    QTest::newRow("server error") << QByteArray("3.0.22") << 503 << "-1.-1.-1.-1" << false << false;
}

void SelfUpdateTest::checkAnswers()
{
    QFETCH(QByteArray, number);
    QFETCH(int, status);
    QFETCH(QString, version);
    QFETCH(bool, newer);
    QFETCH(bool, checkTimeSet);

    // The manifest holds just a number. That is enough for checkUpdate, which leaves judging the
    // signature to startUpdate.
    if (!number.isEmpty()) {
        QVERIFY(m_service.putDownloadFile(QStringLiteral("versions.xml"),
                                          "<versions><pc><number>" + number + "</number></pc></versions>"));
    }
    // A negative result means the fault was not set, and the row would then test an ordinary
    // answer.
    if (status)
        QVERIFY(m_service.failWithStatus(QStringLiteral("/download/versions.xml"), status) >= 0);

    Watched watched(&m_manager, downloadUrl(QStringLiteral("versions.xml")));
    // Creating an updater makes it the one instance() returns, so code elsewhere reaches the
    // updater under test.
    QCOMPARE(ClientUpdater::instance(), &watched.updater);
    watched.updater.checkUpdate();
    // The macro keeps the event loop running while it polls and fails the test after kWaitMs.
    QTRY_COMPARE_WITH_TIMEOUT(watched.checks.size(), 1, kWaitMs);
    const UpdateState state = watched.checks.first();
    QCOMPARE(state.version.toString(), version);
    QCOMPARE(state.isNewVersion(), newer);
    QCOMPARE(watched.updater.hasValidCheckTime(), checkTimeSet);

    // One plain GET: the identity's User-Agent and no credentials.
    const QList<LocalService::Request> seen = m_service.requestsTo(QStringLiteral("/download/versions.xml"));
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().method, QStringLiteral("GET"));
    QCOMPARE(seen.first().header("User-Agent"), kUserAgent);
    QVERIFY(!seen.first().hasHeader("Authorization"));
}

// Both first calls are made before the event loop runs, so the second surely meets a check still
// under way.
void SelfUpdateTest::secondCheckWhileOneRunsDoesNothing()
{
    QVERIFY(m_service.putDownloadFile(QStringLiteral("versions.xml"),
                                      "<versions><pc><number>3.0.21.201</number></pc></versions>"));
    Watched watched(&m_manager, downloadUrl(QStringLiteral("versions.xml")));
    watched.updater.checkUpdate();
    watched.updater.checkUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(watched.checks.size(), 1, kWaitMs);
    // A third check after the answer is a new one.
    watched.updater.checkUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(watched.checks.size(), 2, kWaitMs);
    // Three calls give two requests: the second call was dropped and not queued for later.
    QCOMPARE(m_service.requestsTo(QStringLiteral("/download/versions.xml")).size(), 2);
}

void SelfUpdateTest::plainHttpManifestIsRefused()
{
    // The capture has to exist before the check starts, or the refusal could be logged unseen.
    plog::Capture capture;
    QUrl plain = downloadUrl(QStringLiteral("versions.xml"));
    // Just the scheme changes; host, port and path still name the stored manifest, so the refusal
    // rests on the scheme alone.
    plain.setScheme(QStringLiteral("http"));
    Watched watched(&m_manager, plain);
    watched.updater.checkUpdate();
    // Answered later, as a request would be.
    QVERIFY(watched.checks.isEmpty());
    // The caller still gets an answer, so it isn't left waiting; it simply names no newer version.
    QTRY_COMPARE_WITH_TIMEOUT(watched.checks.size(), 1, kWaitMs);
    QVERIFY(!watched.checks.first().isNewVersion());
    // A refused address is not a completed check, so no check time may be recorded.
    QVERIFY(!watched.updater.hasValidCheckTime());
    QVERIFY(capture.contains(QStringLiteral("Refusing update manifest ") + plain.toString()));
    QVERIFY(m_service.requestsTo(QStringLiteral("/download/versions.xml")).isEmpty());
}

// Faults caught: an updater made before the program's network access exists crashing on its
// first request, or leaving its caller waiting for an answer.
void SelfUpdateTest::withoutNetworkAccessNothingStarts()
{
    // The null manager is the case under test: both checkUpdate and startUpdate have to report
    // back without sending a request.
    Watched watched(nullptr, downloadUrl(QStringLiteral("versions.xml")));
    watched.updater.checkUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(watched.checks.size(), 1, kWaitMs);
    QVERIFY(!watched.checks.first().isNewVersion());

    // The failed check yields no usable state, so one is built by hand. Its checksums are dummies,
    // since the update has to end before there is a file to compare.
    const QByteArray manifest = "<versions><pc><number>3.0.22.1</number><bin>" + downloadUrl("a.bin").toEncoded()
        + "</bin><binmd5>00</binmd5><script>" + downloadUrl("update.sh").toEncoded()
        + "</script><scriptmd5>00</scriptmd5></pc></versions>";
    QXmlStreamReader reader(manifest);
    UpdateState state = UpdateState::parse(reader);
    // parse() fills in the fields it reads from the XML; the raw bytes and their signature are
    // added separately because startUpdate verifies them.
    state.manifest = manifest;
    // With a valid signature, the failure expected below can't come from the signature check.
    state.signature = signUpdateManifest(manifest);
    QVERIFY(!state.signature.isEmpty());
    watched.updater.startUpdate(state);
    QTRY_COMPARE_WITH_TIMEOUT(watched.failures.size(), 1, kWaitMs);
    QCOMPARE(watched.failures.first(), QStringLiteral("No network access for update 3.0.22.1"));
    QVERIFY(m_launcher.starts().isEmpty());
}

// The whole path with valid input: publish, check, verify the signature, download both files,
// compare checksums, start the script and ask the application to quit.
void SelfUpdateTest::installsExactlyTheVerifiedFiles()
{
    // The service's own publisher writes the manifest.
    const QString sources = testTempRoot() + QStringLiteral("/published");
    QVERIFY(QDir().mkpath(sources));
    const QByteArray binary = randomBytes(300000);
    const QByteArray script = "#!/bin/sh\nprogram=$1\necho \"installing $program\"\n";
    QFile binaryFile(sources + QStringLiteral("/tovena-3.0.22.7.bin"));
    QVERIFY(binaryFile.open(QIODevice::WriteOnly) && binaryFile.write(binary) == binary.size());
    // Closing flushes the buffered bytes, which the publisher, a separate process, could otherwise
    // miss.
    binaryFile.close();
    QFile scriptFile(sources + QStringLiteral("/update.sh"));
    QVERIFY(scriptFile.open(QIODevice::WriteOnly) && scriptFile.write(script) == script.size());
    scriptFile.close();
    QProcess publisher;
    publisher.start(QStringLiteral(PELTO_PYTHON),
                    {QStringLiteral(PELTO_LOCALSERVICE_SCRIPT), QStringLiteral("publish-update"), QStringLiteral("--data"),
                     m_service.dataDir(), QStringLiteral("--version"), QStringLiteral("3.0.22.7"),
                     QStringLiteral("--bin"), binaryFile.fileName(), QStringLiteral("--script"), scriptFile.fileName(),
                     QStringLiteral("--base-url"), m_service.origin() + QStringLiteral("/download"),
                     QStringLiteral("--signing-key"), QStringLiteral(PELTO_UPDATE_SIGNING_KEY)});
    QVERIFY(publisher.waitForFinished(kWaitMs));
    // The error output of the publisher becomes the failure message, as its exit code alone says
    // little.
    QVERIFY2(publisher.exitCode() == 0, publisher.readAllStandardError().constData());

    // The client makes way through the program's own shutdown, once.
    int quits = 0;
    // The handler refers to a local counter, so it is replaced by an empty one once the launch has
    // been seen.
    Pelto::setQuitHandler([&quits] { ++quits; });
    Watched watched(&m_manager, downloadUrl(QStringLiteral("versions.xml")));
    QVERIFY(watched.checkAndStart());
    QVERIFY(watched.checks.first().isNewVersion());
    // The launch is the last visible step, so the files are in place by then and can be compared.
    QTRY_COMPARE_WITH_TIMEOUT(m_launcher.starts().size(), 1, kWaitMs);
    Pelto::setQuitHandler({});
    QCOMPARE(quits, 1);
    QVERIFY(watched.failures.isEmpty());

    // A new private folder holding the two files under fixed names, and the script is
    // started by that path with the program's path and the client's process id.
    const QStringList folders = updateFolders();
    // Exactly one folder: both files share it, and no second one was made on the way.
    QCOMPARE(folders.size(), 1);
    const QString folder = folders.first();
    QCOMPARE(modeOf(folder), 0700);
    const Platform::FakeLauncher::Start start = m_launcher.starts().first();
    QCOMPARE(start.script, folder + QStringLiteral("/update.sh"));
    // The binary's path comes first and the process id second; the script reads its arguments by
    // position, so the order matters.
    QCOMPARE(start.arguments, (QStringList{folder + QStringLiteral("/update.bin"),
                                           QString::number(QCoreApplication::applicationPid())}));
    QCOMPARE(start.workingDirectory, folder);
    // Compares the script as the launcher recorded it with the published bytes.
    QCOMPARE(start.scriptText, script);
    QCOMPARE(readFile(folder + QStringLiteral("/update.bin")), binary);
    // Readable and writable by the owner alone, and not executable as downloaded.
    QCOMPARE(modeOf(folder + QStringLiteral("/update.bin")), 0600);
    // Hidden files are listed as well, so a leftover temporary file with a leading dot would show
    // up as a third entry.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // Each file was fetched once, with the identity's User-Agent only.
    for (const QString &name : {QStringLiteral("tovena-3.0.22.7.bin"), QStringLiteral("update.sh")}) {
        const QList<LocalService::Request> seen = m_service.requestsTo(QStringLiteral("/download/") + name);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().header("User-Agent"), kUserAgent);
        QVERIFY(!seen.first().hasHeader("Authorization"));
    }
    // The last report must cover both files together: 300000 bytes of binary and 48 of script make
    // 300048 received of 300048.
    const qint64 total = binary.size() + script.size();
    QVERIFY(!watched.progress.isEmpty());
    QCOMPARE(watched.progress.last(), qMakePair(total, total));
}

// In each row, fault picks what is spoiled and logged is the text that must open the reported
// reason and also occur in the log. Rows that launch don't use logged.
void SelfUpdateTest::failedUpdatesLaunchNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<bool>("launches");

    QTest::newRow("binary checksum differs") << "bad binary md5" << "Update binary checksum" << false;
    QTest::newRow("script checksum differs") << "bad script md5" << "Update script checksum" << false;
    // A script without a checksum is refused, not installed unchecked.
    QTest::newRow("manifest without scriptmd5") << "no script md5" << "Update script has no checksum in the manifest" << false;
    QTest::newRow("binary missing on the server") << "missing binary" << "Update binary download failed" << false;
    QTest::newRow("binary answers 500") << "binary 500" << "Update binary download failed" << false;
    QTest::newRow("script cut short") << "script cut" << "Update script download failed" << false;
    // The signature on this manifest is valid, so the row shows that a signed address still has to
    // meet the scheme rule.
    QTest::newRow("binary over plain http") << "http binary" << "Refusing update file http://" << false;
    QTest::newRow("upper-case checksums match") << "upper case" << "" << true;
}

void SelfUpdateTest::failedUpdatesLaunchNothing()
{
    QFETCH(QString, fault);
    QFETCH(QString, logged);
    QFETCH(bool, launches);

    const QByteArray binary = randomBytes(20000);
    // The random bytes are no real script, which does no harm because the fake launcher doesn't
    // run them.
    const QByteArray script = randomBytes(3000);
    QString binaryMd5 = QString::fromLatin1(md5Of(binary));
    QString scriptMd5 = QString::fromLatin1(md5Of(script));
    QString binaryAddress;
    // Each branch spoils one thing and leaves the rest valid, so a failure has a single cause. The
    // row without a script checksum has no branch here; it is handled in the call to publish().
    if (fault == QLatin1String("bad binary md5"))
        binaryMd5 = QString::fromLatin1(md5Of("something else"));
    else if (fault == QLatin1String("bad script md5"))
        scriptMd5 = QString::fromLatin1(md5Of("something else"));
    else if (fault == QLatin1String("missing binary"))
        binaryAddress = downloadUrl(QStringLiteral("no-such-file.bin")).toString();
    else if (fault == QLatin1String("binary 500"))
        QVERIFY(m_service.failWithStatus(QStringLiteral("/download/tovena-*"), 500) >= 0);
    else if (fault == QLatin1String("script cut"))
        QVERIFY(m_service.cutAfter(QStringLiteral("/download/update.sh"), 1000) >= 0);
    else if (fault == QLatin1String("http binary"))
        binaryAddress = QStringLiteral("http://127.0.0.1:%1/download/tovena-3.0.22.1.bin").arg(m_service.apiPort());
    else if (fault == QLatin1String("upper case"))
        binaryMd5 = binaryMd5.toUpper(), scriptMd5 = scriptMd5.toUpper();
    // The spoiled values are in the manifest before it is signed, so the signature verifies and
    // the update gets as far as the fault.
    QVERIFY(publish(binary, script, binaryMd5, scriptMd5, binaryAddress, fault != QLatin1String("no script md5")));

    plog::Capture capture;
    Watched watched(&m_manager, downloadUrl(QStringLiteral("versions.xml")));
    QVERIFY(watched.checkAndStart());
    // The row with upper-case checksums ends here; the checks below are for updates that must
    // fail.
    if (launches) {
        QTRY_COMPARE_WITH_TIMEOUT(m_launcher.starts().size(), 1, kWaitMs);
        QVERIFY(watched.failures.isEmpty());
        return;
    }
    // One failure is expected even though two downloads may be running, so a single fault is not
    // reported twice.
    QTRY_COMPARE_WITH_TIMEOUT(watched.failures.size(), 1, kWaitMs);
    QVERIFY2(watched.failures.first().startsWith(logged), qPrintable(watched.failures.first()));
    QVERIFY(capture.contains(logged));
    QVERIFY(m_launcher.starts().isEmpty());
    // Files that will not run are not kept.
    QCOMPARE(updateFolders(), QStringList());
    // The bad address belongs to the binary alone, yet the script isn't requested either: both
    // addresses are judged before a download starts.
    if (fault == QLatin1String("http binary")) {
        QVERIFY(m_service.requestsTo(QStringLiteral("/download/tovena-3.0.22.1.bin")).isEmpty());
        QVERIFY(m_service.requestsTo(QStringLiteral("/download/update.sh")).isEmpty());
    }
}

// State kept from a failed attempt, such as the finished binary, must not count towards the next
// one. The same updater is used for both attempts to show this.
void SelfUpdateTest::aFailedUpdateCanBeRetried()
{
    const QByteArray binary = randomBytes(50000);
    const QByteArray script = "#!/bin/sh\n: retried\n";
    QVERIFY(publish(binary, script, QString::fromLatin1(md5Of(binary)), QString::fromLatin1(md5Of(script))));
    // The first attempt loses its script; the binary arrives and is recorded.
    QVERIFY(m_service.failWithStatus(QStringLiteral("/download/update.sh"), 404, 1) >= 0);

    Watched watched(&m_manager, downloadUrl(QStringLiteral("versions.xml")));
    QVERIFY(watched.checkAndStart());
    // Waiting for the failure makes sure the first attempt is over before the second begins.
    QTRY_COMPARE_WITH_TIMEOUT(watched.failures.size(), 1, kWaitMs);
    QVERIFY(m_launcher.starts().isEmpty());

    // The second attempt judges only its own downloads.
    watched.updater.startUpdate(watched.checks.first());
    // The same check result is used again, so a retry needs no new check.
    QTRY_COMPARE_WITH_TIMEOUT(m_launcher.starts().size(), 1, kWaitMs);
    // Still the one failure of the first attempt; the second added none.
    QCOMPARE(watched.failures.size(), 1);
    const Platform::FakeLauncher::Start start = m_launcher.starts().first();
    QCOMPARE(start.scriptText, script);
    QCOMPARE(readFile(start.arguments.first()), binary);
    // The folder of the first attempt is gone, and the one left is where the script was started.
    QCOMPARE(updateFolders(), QStringList{start.workingDirectory});
}

// Faults caught: the install following the fields of the state it was handed (which any
// caller can change) instead of the signed manifest's.
void SelfUpdateTest::onlyTheSignedManifestIsInstalled()
{
    const QByteArray binary = randomBytes(20000);
    const QByteArray script = "#!/bin/sh\n: signed\n";
    QVERIFY(publish(binary, script, QString::fromLatin1(md5Of(binary)), QString::fromLatin1(md5Of(script))));
    // This script really exists on the service, so it would be installed if its address were
    // followed.
    QVERIFY(m_service.putDownloadFile(QStringLiteral("other.sh"), "#!/bin/sh\n: not signed\n"));

    Watched watched(&m_manager, downloadUrl(QStringLiteral("versions.xml")));
    watched.updater.checkUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(watched.checks.size(), 1, kWaitMs);
    // A copy whose script entry is replaced below, while the signed manifest bytes and the
    // signature stay as they arrived.
    UpdateState state = watched.checks.first();
    QVERIFY(!state.signature.isEmpty());
    // The checksum fits the other script, so comparing checksums would not stop it; taking the
    // entries from the signed manifest does.
    state.pc.script = Pelto::UpdateFileEntry{downloadUrl(QStringLiteral("other.sh")).toString(),
                                             QString::fromLatin1(md5Of("#!/bin/sh\n: not signed\n")), -1};
    watched.updater.startUpdate(state);
    QTRY_COMPARE_WITH_TIMEOUT(m_launcher.starts().size(), 1, kWaitMs);
    QCOMPARE(m_launcher.starts().first().scriptText, script);
    QVERIFY(m_service.requestsTo(QStringLiteral("/download/other.sh")).isEmpty());
}

void SelfUpdateTest::signatureChecks_data()
{
    // Stored as an int so that -1, which is no Signing value, can mark the row with another key.
    QTest::addColumn<int>("signing");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no signature") << int(Signing::Unsigned) << "Refusing update 3.0.22.1: the manifest has no signature";
    QTest::newRow("manifest changed after signing")
        << int(Signing::ChangedAfterSigning) << "Refusing update 3.0.22.2: the manifest's signature does not verify";
    // This row publishes a properly signed manifest and changes the key the updater verifies with.
    QTest::newRow("another key") << -1 << "Refusing update 3.0.22.1: the manifest's signature does not verify";
}

// Faults caught: an unsigned or altered manifest installing, a download started before the
// check, a signature checked with whatever key the manifest's site offers.
void SelfUpdateTest::signatureChecks()
{
    QFETCH(int, signing);
    QFETCH(QString, reason);
    const QByteArray binary = randomBytes(20000);
    const QByteArray script = "#!/bin/sh\n: refused\n";
    // The checksums are right in every row, so the signature is the only ground for refusal.
    QVERIFY(publish(binary, script, QString::fromLatin1(md5Of(binary)), QString::fromLatin1(md5Of(script)), {}, true,
                    signing < 0 ? Signing::Signed : Signing(signing)));

    plog::Capture capture;
    Watched watched(&m_manager, downloadUrl(QStringLiteral("versions.xml")));
    if (signing < 0) {
        // The deployment's key is another one than the site signed with: a real RSA key,
        // the stored-secret pair's public half.
        QVERIFY(!Pelto::updatePublicKey().isEmpty());
        QFile other(QStringLiteral(":/sec/public.key"));
        QVERIFY(other.open(QIODevice::ReadOnly));
        const QByteArray otherKey = other.readAll();
        QVERIFY(otherKey.startsWith("-----BEGIN PUBLIC KEY-----"));
        // The key is replaced before the check starts, so this updater never verifies with the
        // built-in one.
        watched.updater.setPublicKey(otherKey);
    }
    QVERIFY(watched.checkAndStart());
    // The newer version is reported even though the update will be refused: the check passes the
    // signature on, and startUpdate judges it.
    QVERIFY(watched.checks.first().isNewVersion());
    QTRY_COMPARE_WITH_TIMEOUT(watched.failures.size(), 1, kWaitMs);
    QCOMPARE(watched.failures.first(), reason);
    QVERIFY(capture.contains(reason));
    QVERIFY(m_launcher.starts().isEmpty());
    // Neither file may be requested, which shows that the signature is judged before the downloads
    // and not after them.
    QVERIFY(m_service.requestsTo(QStringLiteral("/download/tovena-3.0.22.1.bin")).isEmpty());
    QVERIFY(m_service.requestsTo(QStringLiteral("/download/update.sh")).isEmpty());
    // The refusal comes so early that no update folder is left, not even an empty one.
    QCOMPARE(updateFolders(), QStringList());
}

// Calls the two progress methods directly, with no download running. Each call replaces the
// earlier values of its own file, and the report is worked out from the latest values of both.
void SelfUpdateTest::progressIsCombined()
{
    Watched watched(&m_manager, downloadUrl(QStringLiteral("versions.xml")));
    using Pair = QPair<qint64, qint64>;
    // Only the binary has reported: its own values.
    watched.updater.downloadBinaryProgress(10, 100);
    QCOMPARE(watched.progress, (QList<Pair>{{10, 100}}));
    // The script with no total yet: the script's values.
    watched.updater.downloadScriptProgress(5, -1);
    QCOMPARE(watched.progress.last(), Pair(5, -1));
    // Both totals known: the sums.
    watched.updater.downloadScriptProgress(20, 50);
    // 10 of 100 for the binary and 20 of 50 for the script make 30 of 150.
    QCOMPARE(watched.progress.last(), Pair(30, 150));
    watched.updater.downloadBinaryProgress(100, 100);
    // The binary's 100 replaces its earlier 10: 100 + 20 = 120, with the total still 150.
    QCOMPARE(watched.progress.last(), Pair(120, 150));
}

void SelfUpdateTest::downloaderNeverAdoptsAnExistingFile()
{
    QVERIFY(m_service.putDownloadFile(QStringLiteral("small.bin"), "payload bytes"));
    const QString path = m_temp + QStringLiteral("/placed-beforehand.bin");
    QFile placed(path);
    // The file is there before the download starts, as if someone else had put it at that path.
    QVERIFY(placed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    placed.write("placed");
    placed.close();

    plog::Capture capture;
    QNetworkRequest request(downloadUrl(QStringLiteral("small.bin")));
    auto *downloader = new Pelto::ClientUpdateDownloader(m_manager.get(request), path);
    // The spy is attached after construction, so this also requires that completed is not emitted
    // from within the constructor.
    QSignalSpy completed(downloader, &Pelto::ClientUpdateDownloader::completed);
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, kWaitMs);
    // With no digest, a caller has nothing that could match a checksum from the manifest.
    QVERIFY(downloader->md5().isEmpty());
    QVERIFY(!downloader->isDone());
    QCOMPARE(downloader->errorString(), QStringLiteral("Unable to open file for writing"));
    QVERIFY(capture.contains(QStringLiteral("Unable to open file for writing")));
    // The old content is neither cut nor extended, so the file was left alone.
    QCOMPARE(readFile(path), QByteArray("placed"));
    delete downloader;
    QFile::remove(path);

    // And a transfer that works yields the digest of exactly what it wrote.
    const QString fresh = m_temp + QStringLiteral("/fresh.bin");
    QFile::remove(fresh);
    // The request is a plain value and can be sent again; get() returns a new reply for it.
    auto *good = new Pelto::ClientUpdateDownloader(m_manager.get(request), fresh);
    QSignalSpy goodCompleted(good, &Pelto::ClientUpdateDownloader::completed);
    QTRY_COMPARE_WITH_TIMEOUT(goodCompleted.size(), 1, kWaitMs);
    QVERIFY(good->isDone());
    QCOMPARE(good->md5(), QString::fromLatin1(md5Of("payload bytes")));
    // "payload bytes" is 13 bytes long.
    QCOMPARE(good->total(), qint64(13));
    QCOMPARE(readFile(fresh), QByteArray("payload bytes"));
    delete good;
    QFile::remove(fresh);
}

void SelfUpdateTest::shortWriteIsAFailure()
{
    // 200000 bytes go well past the 4096 allowed below, so the write has to fail partway.
    QVERIFY(m_service.putDownloadFile(QStringLiteral("big.bin"), randomBytes(200000)));
    const QString path = m_temp + QStringLiteral("/full-disk.bin");
    QFile::remove(path);

    // The file system refuses every byte past 4 KiB, as a full disk would.
    struct rlimit normal;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &normal), 0);
    // Starting from a copy keeps the hard limit. Only the soft one is lowered, and a process may
    // raise that again without special rights.
    struct rlimit small = normal;
    small.rlim_cur = 4096;
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write fails with an error the downloader can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for every file this process writes, not just the download, so it stays in
    // force no longer than the transfer.
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto *downloader = new Pelto::ClientUpdateDownloader(
        m_manager.get(QNetworkRequest(downloadUrl(QStringLiteral("big.bin")))), path);
    QSignalSpy completed(downloader, &Pelto::ClientUpdateDownloader::completed);
    // The limit is restored before any check can leave the test.
    const bool finished = QTest::qWaitFor([&] { return !completed.isEmpty(); }, kWaitMs);
    ::setrlimit(RLIMIT_FSIZE, &normal);
    // The handler comes back after the limit, so no write can meet the low limit with the default
    // action in place.
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(finished);
    QCOMPARE(completed.size(), 1);
    QCOMPARE(downloader->errorString(), QStringLiteral("Unable to write file"));
    // The start of the file may already be on disk, so a digest here would vouch for an incomplete
    // file.
    QVERIFY(downloader->md5().isEmpty());
    QVERIFY(!downloader->isDone());
    delete downloader;
    QFile::remove(path);
}

QTEST_GUILESS_MAIN(SelfUpdateTest)
#include "selfupdate.moc"
