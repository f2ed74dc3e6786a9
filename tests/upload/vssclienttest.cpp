// The shadow-copy client: where a batch's copies go (fake free space and a fake mount table),
// the conversation with stand-in services of python3-zmq on free ports (silent ports,
// foreign answers, every result word, services without the keys), and a batch copied by
// the real PeltoVSS from a copy thread.
#include "requester.h"
#include "vssbackup.h"

#include "lockedfiles.h"

#include "pnsettings.h"
#include "wl_tovena.h"

#include "plog.h"
#include "settings/settingsbackend.h"
#include "sysinfo/fakesystemsource.h"
#include "testtmp.h"
#include "vsspeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>
#include <unistd.h>

namespace {

// This bounds each long wait, and a passing run ends far sooner. It must stay above the sum of the
// link's own timeouts: the copy-thread case allows 10000 for the probe and 5000 for the work, so
// 15000 ms may pass before the client reports by itself.
constexpr int kWaitMs = 20000;
// The 64-bit type matters: 100 * kGb is 107374182400, which a 32-bit int cannot hold.
constexpr qint64 kGb = 1073741824;
// Short waits for the conversation: a silent port costs this much.
constexpr int kProbeTimeoutMs = 300;

// Builds one mountinfo line. The id serves as mount id, minor device number and device suffix, so
// lines with different ids name different devices: id 2, "/a b" and "iso9660" give "2 1 8:2 /
// /a\040b rw shared:1 - iso9660 /dev/vd2 rw".
QByteArray mountLine(int id, const QString &mountPoint, const QByteArray &type = "ext4")
{
    QByteArray point = QFile::encodeName(mountPoint);
    // Blanks separate the fields of a mountinfo line, so the kernel writes a blank inside a path
    // as an octal escape. The case folders and "drive one" contain blanks and would otherwise be
    // cut short when parsed.
    point.replace(' ', "\\040");
    return QByteArray::number(id) + " 1 8:" + QByteArray::number(id) + " / " + point + " rw shared:1 - " + type
        + " /dev/vd" + QByteArray::number(id) + " rw\n";
}

// True when the file opened and took the whole content. An existing file at the path is truncated
// first, which is how the stale files get their content.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A batch of locked files and the rows and operations the locked-file queue makes of them.
class Batch
{
public:
    // The batch owns the operations and the rows. Operations go first because they were built with
    // a pointer to their row. A VssBackup receives the same operation pointers, so each case
    // declares its Batch before the backup and thereby destroys it afterwards.
    ~Batch()
    {
        qDeleteAll(operations);
        qDeleteAll(m_rows);
    }
    void add(const QString &path)
    {
        // The operation gets the full path as its source and the bare file name as the name of the
        // copy. Copies of files from different folders therefore meet in one folder, where equal
        // names would clash.
        auto *row = new PNFLq(QFileInfo(path));
        m_rows << row;
        operations << new PCopyFileOperation(row, path, QFileInfo(path).fileName());
    }
    // The flags stand in the order of the add() calls, so a case can compare the whole batch with
    // one list.
    QList<bool> copied() const
    {
        QList<bool> list;
        for (const PCopyFileOperation *operation : operations)
            list << operation->copied;
        return list;
    }
    QList<PCopyFileOperation *> operations;

private:
    QList<PNFLq *> m_rows;
};

}

class VssClientTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void choosesTheFirstPlaceWithRoom_data();
    void choosesTheFirstPlaceWithRoom();
    void notEnoughSpaceReportsWithoutContact();
    void findsTheServiceOnTheThirdPortAfterTwoTimeOuts();
    void answerWordsMapToResults_data();
    void answerWordsMapToResults();
    void answersOverTheWire_data();
    void answersOverTheWire();
    void vanishedLocationIsInvalidData();
    void silentWorkTimesOut();
    void foreignAnswerMovesOnAtOnceAndKeylessServiceIsSilent_data();
    void foreignAnswerMovesOnAtOnceAndKeylessServiceIsSilent();
    void secondFileOfTheSameNameWaitsForTheNextBatch();
    void copyThreadGetsItsBatchCopiedByPeltoVss();

private:
    // Files of the batch, made in the case's folder.
    QString makeFile(const QString &name, int size);
    // Runs one batch on this thread; the one report's state, or -1 when none or more came.
    int runBatch(VssBackup &backup);
    Requester::Settings linkSettings(int firstPort, int ports) const;

    QString m_root;
    QString m_keys;
    QString m_files;
    QString m_temp;
    // The installer below holds a plain pointer to this source. Members are destroyed in reverse
    // order of declaration, so the installer goes first; keep the two in this order.
    std::unique_ptr<Platform::FakeSystemSource> m_system;
    std::unique_ptr<Platform::FakeSystemSource::Installer> m_installed;
    // Raised by init(), which runs before each data row as well as each plain case, so rows do not
    // share a files folder.
    int m_counter = 0;
};

void VssClientTest::initTestCase()
{
    m_root = testTempRoot();
    // Files of an earlier run are removed before the new home is set up below the same root.
    QDir(m_root).removeRecursively();
    // The client's default key folder, which the real service reads as well.
    m_keys = LockedFiles::useOwnHome(m_root);
    QVERIFY(!m_keys.isEmpty());
    const QString home = m_root + QStringLiteral("/home");
    QCOMPARE(m_keys, home + QStringLiteral("/.config/Pelto/vss-link"));
    plog::setLevel(plog::Level::Trace);
    m_temp = PNSettings::instance()->tempFolder();
    // init() deletes a folder below the temp folder recursively. This check stops the run if the
    // settings still point outside the test's own home, since no case runs after a failed
    // initTestCase().
    QVERIFY(m_temp.startsWith(home));
}

void VssClientTest::init()
{
    m_files = m_root + QStringLiteral("/case %1").arg(++m_counter);
    QVERIFY(QDir().mkpath(m_files));
    // By default the temp folder has room and no drive is listed.
    m_installed.reset();
    // The old installer has been dropped by now, so replacing the source leaves no installer
    // pointing at a deleted object.
    m_system = std::make_unique<Platform::FakeSystemSource>();
    m_system->freeBytes.insert(m_temp, 100 * kGb);
    m_installed = std::make_unique<Platform::FakeSystemSource::Installer>(m_system.get());
    // The temp folder is shared by the cases, unlike m_files, so copies of the previous case have
    // to be cleared here.
    QDir(m_temp + QStringLiteral("/shadowcopies")).removeRecursively();
}

// Fills the file with "0 1 2 3 ..." cut to the wanted size. For 100 bytes, the numbers 0 to 9 give
// 20 bytes and 10 to 36 give 81 more, and the last byte of the 101 is cut off. The name may
// contain folders, which are created; an empty string comes back when writing fails.
QString VssClientTest::makeFile(const QString &name, int size)
{
    const QString path = m_files + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(path).path());
    QByteArray content;
    for (int i = 0; content.size() < size; ++i)
        content += QByteArray::number(i) + ' ';
    content.truncate(size);
    return writeFile(path, content) ? path : QString();
}

// The start is queued so that it runs inside wait(). Called directly, a batch that ends at once
// would emit its signal before wait() begins, and wait() counts new signals alone, so the case
// would run into the time-out.
int VssClientTest::runBatch(VssBackup &backup)
{
    QSignalSpy completed(&backup, &VssBackup::completedCopy);
    QMetaObject::invokeMethod(&backup, &VssBackup::startCopying, Qt::QueuedConnection);
    if (!completed.wait(kWaitMs))
        return -1;
    // One more turn of the event loop lets a second report arrive. The client owes exactly one
    // report per batch, and a duplicate turns the result into -1.
    QTest::qWait(0);
    return completed.size() == 1 ? int(backup.state()) : -1;
}

// The end port lies one past the last port of the range: first port 5000 with 3 ports gives an end
// of 5003. Cases that measure a particular timeout override the value on the returned settings.
Requester::Settings VssClientTest::linkSettings(int firstPort, int ports) const
{
    Requester::Settings settings;
    settings.firstPort = firstPort;
    settings.endPort = firstPort + ports;
    settings.probeTimeoutMs = kProbeTimeoutMs;
    settings.workTimeoutMs = 5000;
    return settings;
}

void VssClientTest::choosesTheFirstPlaceWithRoom_data()
{
    QTest::addColumn<qint64>("tempFree");
    QTest::addColumn<qint64>("firstFree");
    QTest::addColumn<qint64>("secondFree");
    QTest::addColumn<QString>("expected");
    // The 1000 is the sum of the two files the test adds, 600 and 400 bytes, and has to change
    // with them. The spare bytes are demanded on top of the batch's size.
    const qint64 need = 1000 + VssBackup::kSpareBytes;
    QTest::newRow("temp folder has room") << 10 * kGb << 10 * kGb << 10 * kGb << "temp";
    // One byte short in the temp folder and nothing on the first drive: the search has to pass
    // over both and go on to the second.
    QTest::newRow("only the second drive has room") << need - 1 << qint64(0) << 10 * kGb << "second";
    // The comparison is strict. With exactly `need` bytes free, both the temp folder and the first
    // drive are passed over.
    QTest::newRow("room exactly as needed is not enough") << need << need << 10 * kGb << "second";
    QTest::newRow("the first drive") << qint64(0) << 10 * kGb << 10 * kGb << "first";
    // A quarter of a gigabyte, 268435456 bytes, would hold the files many times over. The row
    // therefore relies on the spare bytes being large enough to rule that drive out.
    QTest::newRow("no room anywhere") << qint64(0) << qint64(0) << kGb / 4 << "";
}

void VssClientTest::choosesTheFirstPlaceWithRoom()
{
    QFETCH(qint64, tempFree);
    QFETCH(qint64, firstFree);
    QFETCH(qint64, secondFree);
    QFETCH(QString, expected);
    const QString first = m_files + QStringLiteral("/drive one");
    const QString second = m_files + QStringLiteral("/drive two");
    const QString disc = m_files + QStringLiteral("/disc");
    const QString network = m_files + QStringLiteral("/share");
    for (const QString &folder : {first, second, disc, network})
        QVERIFY(QDir().mkpath(folder));
    // The mount holding the temp folder is listed with plenty of room. If it were taken for a
    // drive of its own, the rows expecting the first or second drive would end up there instead.
    const QString tempMount = QFileInfo(m_temp).path();
    // The mount holding the temp folder, an optical disc and a network share have room but
    // are no places for copies of their own.
    m_system->mountInfoText = mountLine(1, tempMount) + mountLine(2, disc, "iso9660") + mountLine(3, first)
        + mountLine(4, network, "nfs4") + mountLine(5, second);
    // The assignment replaces the whole map, including the room that init() gave the temp folder.
    // Each row thus sets the free space of all the listed places itself.
    m_system->freeBytes = {{m_temp, quint64(tempFree)}, {tempMount, quint64(100 * kGb)},
                           {disc, quint64(100 * kGb)}, {network, quint64(100 * kGb)},
                           {first, quint64(firstFree)}, {second, quint64(secondFree)}};
    Batch batch;
    batch.add(makeFile(QStringLiteral("a.db"), 600));
    batch.add(makeFile(QStringLiteral("b.db"), 400));
    // No batch is started in this case. The location and the no-space flag are readable right
    // after construction, which is why the mounts, the free space and the files are prepared
    // before this line.
    VssBackup backup(batch.operations);
    // On a drive the folder is hidden and carries the effective user id, for example
    // ".pelto-shadowcopies-1000", so two users on one drive get different folders. The "no room"
    // row finds no entry here, so value() yields the empty location it expects.
    const QMap<QString, QString> folders = {
        {QStringLiteral("temp"), m_temp + QStringLiteral("/shadowcopies")},
        {QStringLiteral("first"), first + QStringLiteral("/.pelto-shadowcopies-%1").arg(::geteuid())},
        {QStringLiteral("second"), second + QStringLiteral("/.pelto-shadowcopies-%1").arg(::geteuid())},
    };
    QCOMPARE(backup.copyLocation(), folders.value(expected));
    QCOMPARE(backup.hasNoSpace(), expected.isEmpty());
    // The mask 0x0077 covers the group and other digits of Qt's permission flags. The owner digits
    // lie above it and are not compared.
    if (!expected.isEmpty()) {
        // A private folder of the user, never the drive's root itself.
        QCOMPARE(QFile(backup.copyLocation()).permissions() & 0x0077, QFileDevice::Permissions());
        // A link would let the copies land somewhere other than on the drive whose free space was
        // measured.
        QVERIFY(!QFileInfo(backup.copyLocation()).isSymLink());
    }
}

void VssClientTest::notEnoughSpaceReportsWithoutContact()
{
    // The free space equals the file's size, so the spare bytes alone make the batch too large for
    // the place. The drive list is empty, so there is no second choice.
    m_system->freeBytes.insert(m_temp, 100);
    VssTest::PortRun ports;
    // The port is not released, so it stays held by the PortRun, which can tell afterwards whether
    // anything connected to it. The batch must still end with a report, or runBatch() would return
    // -1.
    QVERIFY(ports.reserve(1));
    Batch batch;
    batch.add(makeFile(QStringLiteral("big.db"), 100));
    VssBackup backup(batch.operations);
    backup.setLinkSettings(linkSettings(ports.port(0), 1));
    QCOMPARE(runBatch(backup), int(VssBackup::NotEnoughSpace));
    QCOMPARE(batch.copied(), QList<bool>{false});
    QVERIFY(!ports.wasContacted(0));
}

void VssClientTest::findsTheServiceOnTheThirdPortAfterTwoTimeOuts()
{
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(3));
    // The service can bind this port after its release. The first two stay held and accept contact
    // without answering, which makes each of them cost the client a full probe timeout.
    ports.release(2);
    VssTest::FakeService service;
    QVERIFY(service.start(m_keys, ports.port(2), VssTest::FakeService::answering(QStringLiteral("MSG_HELLOWORK_RESPONSE_SUCCESS"), 1)));
    Batch batch;
    const QString file = makeFile(QStringLiteral("locked file.sql"), 5000);
    batch.add(file);
    VssBackup backup(batch.operations);
    backup.setLinkSettings(linkSettings(ports.port(0), 3));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runBatch(backup), int(VssBackup::Success));
    // Two silent ports at 300 ms each make at least 600 ms. A shorter run would mean a port was
    // given up early or skipped.
    QVERIFY(clock.elapsed() >= 2 * kProbeTimeoutMs);
    QVERIFY(ports.wasContacted(0));
    QVERIFY(ports.wasContacted(1));

    const QString copyPath = m_temp + QStringLiteral("/shadowcopies/locked file.sql");
    QCOMPARE(batch.operations.first()->copyPath, copyPath);
    QCOMPARE(batch.copied(), QList<bool>{true});
    QVERIFY(VssTest::isFaithfulCopy(file, copyPath));
    const QList<QJsonObject> reports = service.reports(kWaitMs);
    // One probe and one work request: the service sees nothing from the attempts on the other two
    // ports.
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports[0].value(QStringLiteral("event")).toString(), QStringLiteral("probe"));
    // Ten characters and the zero byte, as the link fixes it.
    QCOMPARE(reports[0].value(QStringLiteral("identity")).toString(), QStringLiteral("70656c746f2d6e65737400"));
    QCOMPARE(reports[1].value(QStringLiteral("event")).toString(), QStringLiteral("work"));
    QCOMPARE(reports[1].value(QStringLiteral("identity_len")).toInt(), 11);
    // The work message has an empty delimiter frame, the bare work word, and the request text.
    // That text joins the word, the copy folder and the file paths with question marks and ends
    // with a zero character as its last part.
    const QJsonArray frames = reports[1].value(QStringLiteral("frames")).toArray();
    QCOMPARE(frames.size(), 3);
    QCOMPARE(frames[0].toString(), QString());
    QCOMPARE(frames[1].toString(), QString::fromLatin1(VssLink::kWorkWord));
    QCOMPARE(frames[2].toString(), QString::fromLatin1(VssLink::kWorkWord) + QLatin1Char('?') + m_temp
                                       + QStringLiteral("/shadowcopies?") + file + QLatin1Char('?') + QChar(0));
}

// `known` tells whether the word belongs to the protocol. For an unknown word the result has to
// stay None, so a caller can tell it from a failure the service reported. The logged texts are
// matched as written and must change together with the client's messages.
void VssClientTest::answerWordsMapToResults_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("known");
    QTest::addColumn<Requester::Result>("result");
    QTest::addColumn<QString>("logged");
    QTest::newRow("success") << "MSG_HELLOWORK_RESPONSE_SUCCESS" << true << Requester::Success << "";
    QTest::newRow("partial") << "MSG_HELLOWORK_RESPONSE_PARTIAL_SUCCESS" << true << Requester::PartialSuccess << "";
    QTest::newRow("fail") << "MSG_HELLOWORK_RESPONSE_FAIL" << true << Requester::Fail << "";
    QTest::newRow("no files") << "MSG_HELLOWORK_RESPONSE_NOFILESTOCOPY" << true << Requester::NoFilesToCopy << "";
    QTest::newRow("vss fail") << "MSG_HELLOWORK_RESPONSE_VSSFAIL" << true << Requester::VssFail << "";
    QTest::newRow("location") << "MSG_HELLOWORK_RESPONSE_INVALID_COPYLOCATION" << true << Requester::InvalidCopyLocation << "";
    // This word maps to the same result as a plain failure, so the log line is what sets the two
    // apart.
    QTest::newRow("initial fail") << "MSG_HELLOWORK_RESPONSE_INITIALFAIL" << true << Requester::Fail
                                  << "FATAL ERROR IN VSS SERVICE";
    QTest::newRow("unknown error") << "MSG_UNKNOWN_ERROR" << false << Requester::None
                                   << "Unkonwn error returned from vss service";
    // The same letters as the success word in lower case are refused: words are matched with
    // regard to case.
    QTest::newRow("other text") << "msg_hellowork_response_success" << false << Requester::None
                                << "Invalid response from vss service";
}

// No port is involved here. A new Requester per row starts without a result, so a value left by
// another word cannot hide a missing mapping.
void VssClientTest::answerWordsMapToResults()
{
    QFETCH(QString, word);
    QFETCH(bool, known);
    QFETCH(Requester::Result, result);
    QFETCH(QString, logged);
    plog::Capture capture;
    Requester requester;
    QCOMPARE(requester.mapAnswer(word), known);
    QCOMPARE(requester.result(), result);
    if (!logged.isEmpty())
        QVERIFY2(capture.contains(logged), qPrintable(capture.lines().join(QLatin1Char('\n'))));
}

void VssClientTest::answersOverTheWire_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("shortCopies");
    QTest::addColumn<VssBackup::CopyState>("state");
    QTest::addColumn<QList<bool>>("copied");
    QTest::addColumn<QString>("logged");
    const QList<bool> none{false, false, false};
    QTest::newRow("success") << "MSG_HELLOWORK_RESPONSE_SUCCESS" << 3 << false << VssBackup::Success
                             << QList<bool>{true, true, true} << "";
    // The service makes its copies in the order of the request, so two copies mean the first two
    // files.
    QTest::newRow("partial, two of three") << "MSG_HELLOWORK_RESPONSE_PARTIAL_SUCCESS" << 2 << false
                                           << VssBackup::Partial << QList<bool>{true, true, false}
                                           << "CopyingFinished fail";
    // The answer promises some copies, but none is found, so the batch counts as failed instead of
    // partial.
    QTest::newRow("partial, none") << "MSG_HELLOWORK_RESPONSE_PARTIAL_SUCCESS" << 0 << false
                                   << VssBackup::ServiceFail << none << "";
    // The stale files found at the copy paths were cleared first, so a success without copies
    // is no success.
    QTest::newRow("success without copies") << "MSG_HELLOWORK_RESPONSE_SUCCESS" << 0 << false
                                            << VssBackup::ServiceFail << none << "";
    // Copies exist at all three paths but are shorter than their sources. Finding a file is not
    // enough for the copied flag.
    QTest::newRow("success with short copies") << "MSG_HELLOWORK_RESPONSE_SUCCESS" << 3 << true
                                               << VssBackup::ServiceFail << none << "";
    QTest::newRow("fail") << "MSG_HELLOWORK_RESPONSE_FAIL" << 0 << false << VssBackup::ServiceFail << none << "";
    QTest::newRow("vss fail") << "MSG_HELLOWORK_RESPONSE_VSSFAIL" << 0 << false << VssBackup::ServiceFail << none << "";
    QTest::newRow("initial fail") << "MSG_HELLOWORK_RESPONSE_INITIALFAIL" << 0 << false << VssBackup::ServiceFail
                                  << none << "FATAL ERROR IN VSS SERVICE";
    // This answer and the next one say that the request itself was unusable, so they end as
    // InvalidData, not as a failure of the service.
    QTest::newRow("no files") << "MSG_HELLOWORK_RESPONSE_NOFILESTOCOPY" << 0 << false << VssBackup::InvalidData
                              << none << "";
    QTest::newRow("invalid location") << "MSG_HELLOWORK_RESPONSE_INVALID_COPYLOCATION" << 0 << false
                                      << VssBackup::InvalidData << none << "";
    // Three good copies exist, yet none is taken: without an answer word the client knows, the
    // copy folder is not consulted in the batch's favour.
    QTest::newRow("unknown error, after copying") << "MSG_UNKNOWN_ERROR" << 3 << false << VssBackup::ServiceFail
                                                  << none << "Unkonwn error returned from vss service";
    QTest::newRow("nonsense") << "WHAT?" << 0 << false << VssBackup::ServiceFail << none
                              << "Unable to update state after request response WHAT?";
    QTest::newRow("empty") << "" << 0 << false << VssBackup::ServiceFail << none << "Got empty response to work request";
}

void VssClientTest::answersOverTheWire()
{
    QFETCH(QString, answer);
    QFETCH(int, copies);
    QFETCH(bool, shortCopies);
    QFETCH(VssBackup::CopyState, state);
    QFETCH(QList<bool>, copied);
    QFETCH(QString, logged);
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(1));
    ports.release(0);
    VssTest::FakeService service;
    QStringList options = VssTest::FakeService::answering(answer, copies);
    if (shortCopies)
        options << QStringLiteral("--short-copies");
    QVERIFY(service.start(m_keys, ports.port(0), options));
    Batch batch;
    for (const QString &name : {QStringLiteral("one.pst"), QStringLiteral("two.pst"), QStringLiteral("three.pst")})
        batch.add(makeFile(name, 3000));
    // Leftovers of an earlier batch under the same names.
    const QString folder = m_temp + QStringLiteral("/shadowcopies");
    QVERIFY(QDir().mkpath(folder));
    // Each copy path starts with five bytes that belong to no source. If the client did not clear
    // them, they would still be there in the failing rows, where the loop below demands that
    // nothing is left.
    for (const PCopyFileOperation *operation : batch.operations)
        QVERIFY(writeFile(folder + QLatin1Char('/') + operation->fileName, "stale"));
    plog::Capture capture;
    VssBackup backup(batch.operations);
    backup.setLinkSettings(linkSettings(ports.port(0), 1));
    QCOMPARE(runBatch(backup), int(state));
    QCOMPARE(batch.copied(), copied);
    for (const PCopyFileOperation *operation : batch.operations) {
        // The copy path is filled in for failed files too, so it must not be read as a sign that a
        // copy exists; `copied` carries that.
        QCOMPARE(operation->copyPath, folder + QLatin1Char('/') + operation->fileName);
        // A copy that was taken is a true one; anything else at its path is gone.
        if (operation->copied)
            QVERIFY(VssTest::isFaithfulCopy(operation->sourcePath, operation->copyPath));
        else
            QVERIFY2(!QFileInfo::exists(operation->copyPath), qPrintable(operation->copyPath));
    }
    if (!logged.isEmpty())
        QVERIFY2(capture.contains(logged), qPrintable(capture.lines().join(QLatin1Char('\n'))));
}

void VssClientTest::vanishedLocationIsInvalidData()
{
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(1));
    Batch batch;
    batch.add(makeFile(QStringLiteral("x.db"), 10));
    VssBackup backup(batch.operations);
    backup.setLinkSettings(linkSettings(ports.port(0), 1));
    // The folder was there when the backup was made and disappears before the start. The client
    // has to check it again before the request, and the untouched port shows that this happens
    // before any contact.
    QVERIFY(QDir(backup.copyLocation()).removeRecursively());
    plog::Capture capture;
    QCOMPARE(runBatch(backup), int(VssBackup::InvalidData));
    QVERIFY(capture.contains(QStringLiteral("Non existing copy destination for vss request.. aborting ")
                             + backup.copyLocation()));
    QVERIFY(!ports.wasContacted(0));
}

void VssClientTest::silentWorkTimesOut()
{
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(1));
    ports.release(0);
    VssTest::FakeService service;
    // The service answers the probe, makes one copy and then says nothing. Answering the probe
    // matters: otherwise the batch would fail while searching for a port and never reach the work
    // timeout.
    QVERIFY(service.start(m_keys, ports.port(0),
                          {QStringLiteral("--probe-reply"), QString::fromLatin1(VssLink::kProbeAnswer),
                           QStringLiteral("--no-answer"), QStringLiteral("--make-copies"), QStringLiteral("1")}));
    Batch batch;
    batch.add(makeFile(QStringLiteral("slow.db"), 10));
    VssBackup backup(batch.operations);
    Requester::Settings settings = linkSettings(ports.port(0), 1);
    settings.workTimeoutMs = 700;
    backup.setLinkSettings(settings);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runBatch(backup), int(VssBackup::ServiceFail));
    // A failed probe would have ended the batch after about 300 ms. Reaching 700 shows that the
    // work request was sent and waited for.
    QVERIFY(clock.elapsed() >= 700);
    // The copy that came without an answer is not taken, and not left behind.
    QCOMPARE(batch.copied(), QList<bool>{false});
    QVERIFY(!QFileInfo::exists(batch.operations.first()->copyPath));
}

void VssClientTest::foreignAnswerMovesOnAtOnceAndKeylessServiceIsSilent_data()
{
    // `waitsOut` says whether the first port costs the whole probe timeout. Both rows end in
    // success, because the second port has a proper service.
    QTest::addColumn<QStringList>("firstPort");
    QTest::addColumn<VssBackup::CopyState>("state");
    QTest::addColumn<bool>("waitsOut");
    QTest::newRow("foreign answer") << QStringList{QStringLiteral("--probe-reply"), QStringLiteral("HELLO, WHO IS THIS")}
                                    << VssBackup::Success << false;
    // This service is told the right probe answer but uses keys the client does not accept. Its
    // answer never arrives, so to the client it looks like a silent port.
    QTest::newRow("service with other keys")
        << QStringList{QStringLiteral("--own-keys"), QStringLiteral("--probe-reply"), QString::fromLatin1(VssLink::kProbeAnswer)}
        << VssBackup::Success << true;
}

void VssClientTest::foreignAnswerMovesOnAtOnceAndKeylessServiceIsSilent()
{
    QFETCH(QStringList, firstPort);
    QFETCH(VssBackup::CopyState, state);
    QFETCH(bool, waitsOut);
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(2));
    ports.release(0);
    ports.release(1);
    VssTest::FakeService impostor;
    // The first service is also told to answer work with success. If the client sent its request
    // there, the batch would look fine, so the service's reports are searched for a work event at
    // the end.
    QVERIFY(impostor.start(m_keys, ports.port(0),
                           firstPort + QStringList{QStringLiteral("--answer"), QStringLiteral("MSG_HELLOWORK_RESPONSE_SUCCESS")}));
    VssTest::FakeService service;
    QVERIFY(service.start(m_keys, ports.port(1), VssTest::FakeService::answering(QStringLiteral("MSG_HELLOWORK_RESPONSE_SUCCESS"), 1)));
    Batch batch;
    batch.add(makeFile(QStringLiteral("secret.kdbx"), 100));
    plog::Capture capture;
    VssBackup backup(batch.operations);
    Requester::Settings settings = linkSettings(ports.port(0), 2);
    // The longer timeout keeps the two rows apart: a run with the foreign answer has to finish
    // within 3000 ms, start-up of the connections included, while the silent one has to exceed it.
    settings.probeTimeoutMs = 3000;
    backup.setLinkSettings(settings);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runBatch(backup), int(state));
    QCOMPARE(clock.elapsed() >= settings.probeTimeoutMs, waitsOut);
    if (!waitsOut)
        QVERIFY(capture.contains(QStringLiteral("Got malformed or unknown response on port %1").arg(ports.port(0))));
    // Whatever answered on the first port never learnt which file is wanted.
    for (const QJsonObject &report : impostor.reports(200))
        QVERIFY(report.value(QStringLiteral("event")).toString() != QLatin1String("work"));
}

void VssClientTest::secondFileOfTheSameNameWaitsForTheNextBatch()
{
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(1));
    ports.release(0);
    VssTest::FakeService service;
    // Up to nine copies are allowed for three files, so the service sets no limit and the missing
    // copy is the client's own decision.
    QVERIFY(service.start(m_keys, ports.port(0), VssTest::FakeService::answering(QStringLiteral("MSG_HELLOWORK_RESPONSE_SUCCESS"), 9)));
    Batch batch;
    const QString first = makeFile(QStringLiteral("x/report.doc"), 100);
    const QString second = makeFile(QStringLiteral("y/report.doc"), 200);
    const QString other = makeFile(QStringLiteral("y/other.doc"), 300);
    batch.add(first);
    batch.add(second);
    batch.add(other);
    VssBackup backup(batch.operations);
    backup.setLinkSettings(linkSettings(ports.port(0), 1));
    // The service reports success for what it was sent. The state is still Partial, because one
    // operation of the batch was held back.
    QCOMPARE(runBatch(backup), int(VssBackup::Partial));
    QCOMPARE(batch.copied(), (QList<bool>{true, false, true}));
    QVERIFY(batch.operations[1]->copyPath.isEmpty());
    QVERIFY(VssTest::isFaithfulCopy(first, batch.operations[0]->copyPath));
    const QList<QJsonObject> reports = service.reports(kWaitMs);
    QCOMPARE(reports.last().value(QStringLiteral("event")).toString(), QStringLiteral("work"));
    const QJsonArray parts = reports.last().value(QStringLiteral("parts")).toArray();
    // The five parts are the work word, the copy folder, two files and the terminator. Three files
    // would have made six, so the second report.doc was left out of the request.
    QCOMPARE(parts.size(), 5);
    QCOMPARE(parts[2].toString(), first);
    QCOMPARE(parts[3].toString(), other);
}

void VssClientTest::copyThreadGetsItsBatchCopiedByPeltoVss()
{
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(1));
    ports.release(0);
    QProcess service;
    QVERIFY(LockedFiles::startService(service, m_files + QStringLiteral("/all users"), ports.port(0), kWaitMs));
    // A failed check returns from the function at once. The guard still stops the service then,
    // and it runs before the QProcess declared above it is destroyed.
    const auto stopService = qScopeGuard([&] {
        service.terminate();
        service.waitForFinished(kWaitMs);
    });

    Batch batch;
    const QString database = makeFile(QStringLiteral("mail/inbox.pst"), 300000);
    const QString sheet = makeFile(QStringLiteral("work/budget.xlsx"), 12345);
    QFile old(database);
    // Setting a file time needs an open file. ReadWrite keeps the content, whereas WriteOnly alone
    // would truncate the 300000 bytes just written.
    QVERIFY(old.open(QIODevice::ReadWrite));
    QVERIFY(old.setFileTime(QDateTime(QDate(2018, 5, 4), QTime(3, 2, 1)), QFileDevice::FileModificationTime));
    old.close();
    batch.add(database);
    batch.add(sheet);
    QThread copyThread;
    copyThread.start();
    // The object has no parent, since moveToThread() refuses one that has. It lives on the heap
    // because it must be deleted on the copy thread.
    auto *backup = new VssBackup(batch.operations);
    Requester::Settings settings = linkSettings(ports.port(0), 1);
    // The service may still be starting: let it answer the probe.
    settings.probeTimeoutMs = 10000;
    backup->setLinkSettings(settings);
    backup->moveToThread(&copyThread);
    QSignalSpy completed(backup, &VssBackup::completedCopy);
    // The queued call runs on the thread the object now belongs to, while this thread waits with
    // its event loop turning.
    QVERIFY(QMetaObject::invokeMethod(backup, "startCopying", Qt::QueuedConnection));
    QVERIFY(completed.wait(kWaitMs));
    QCOMPARE(completed.size(), 1);
    // The report carries the very operation pointers that were handed in, in the same order, so
    // the receiver can match results to its own queue.
    QCOMPARE(completed.first().first().value<QList<PCopyFileOperation *>>(), batch.operations);
    QCOMPARE(backup->state(), VssBackup::Success);
    QCOMPARE(batch.copied(), (QList<bool>{true, true}));
    QVERIFY(VssTest::isFaithfulCopy(database, m_temp + QStringLiteral("/shadowcopies/inbox.pst")));
    QVERIFY(VssTest::isFaithfulCopy(sheet, m_temp + QStringLiteral("/shadowcopies/budget.xlsx")));
    // The deletion is posted before the thread is told to quit and takes place there. Waiting for
    // the thread then ensures that the backup is gone before the batch deletes the operations it
    // points to.
    backup->deleteLater();
    copyThread.quit();
    QVERIFY(copyThread.wait(kWaitMs));
}

// A QCoreApplication is enough for these cases, so no display is needed. The moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(VssClientTest)
#include "vssclienttest.moc"
