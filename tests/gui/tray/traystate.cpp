// The tray's state: the decision of icon and status line over the application state's
// signals, the progress lines while transfers run, the animation, the account line and the
// texts of blocked entries.
#include "pnsystemtray.h"

#include "trayfixture.h"

#include "plog.h"

#include <QtTest>

using TrayFixture::account;
using TrayFixture::kGiB;

namespace {

constexpr qint64 kMiB = 1048576;

// One step of a scenario: most are signals of the application state, as the tray hears
// them; the start-up steps are the controller's calls.
void apply(PNSystemTray &tray, Pelto::ApplicationState *state, const QString &step)
{
    if (step == QLatin1String("connected"))
        emit state->NetConnected();
    else if (step == QLatin1String("disconnected"))
        emit state->NetDisconnected();
    else if (step == QLatin1String("synching"))
        emit state->StartedSynching();
    else if (step == QLatin1String("synched"))
        emit state->StoppedSynching();
    else if (step == QLatin1String("locked"))
        emit state->AccountLocked();
    else if (step == QLatin1String("unlocked"))
        emit state->AccountUnlocked();
    else if (step == QLatin1String("paused"))
        emit state->ApplicationPaused();
    else if (step == QLatin1String("resumed"))
        emit state->ApplicationResumed();
    else if (step == QLatin1String("scanning"))
        emit state->StartedScanning();
    else if (step == QLatin1String("uploading"))
        emit state->StartedUploading();
    else if (step == QLatin1String("uploaded"))
        emit state->StoppedUploading();
    else if (step == QLatin1String("downloading"))
        emit state->StartedDownloading();
    else if (step == QLatin1String("downloaded"))
        emit state->StoppedDownloading();
    else if (step == QLatin1String("no folders"))
        emit state->MountpointCountChanged(0);
    else if (step == QLatin1String("account"))
        emit state->AccountInfoChanged(account(100 * kGiB, kGiB));
    else if (step == QLatin1String("full"))
        emit state->AccountInfoChanged(account(100 * kGiB, 100 * kGiB));
    else if (step == QLatin1String("deleted"))
        emit state->AccountInfoChanged(account(100 * kGiB, kGiB, 0, QString(), false));
    else if (step == QLatin1String("blocked")) {
        PSync::BlockState blocked;
        blocked.uploads = 2;
        tray.BlockStateUpdated(blocked);
    } else if (step == QLatin1String("selective")) {
        PSync::SelectiveFilterState selective;
        selective.files = QStringList{QStringLiteral("a:b.txt")};
        tray.SelectiveStateUpdate(selective);
    } else if (step == QLatin1String("csid"))
        tray.GotCSIDError();
    else if (step == QLatin1String("task"))
        tray.startedMaintenance();
    else if (step == QLatin1String("checked"))
        tray.startedStartup();
    else if (step == QLatin1String("reuploaded"))
        tray.stoppedMaintenance();
    else
        QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
}

QStringList steps(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

}

class TrayStateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void decidesIconAndStatus_data();
    void decidesIconAndStatus();
    void transfersOwnTheStatusLine();
    void downloadsStoppingDuringUploadsEndBusy();
    void animationKeepsItsFrameOverARestart();
    void pauseDropsTransfersAndFigures();
    void accountLineText_data();
    void accountLineText();
    void accountLineJoinsTheMenuAndToolTip();
    void blockedEntryTexts_data();
    void blockedEntryTexts();
    void blockedStateIsLoggedAndShown();

private:
    Pelto::ApplicationState *m_state = nullptr;
};

void TrayStateTest::initTestCase()
{
    m_state = TrayFixture::setUpProcess();
    plog::setLevel(plog::Level::Trace);
}

void TrayStateTest::init()
{
    TrayFixture::freshSettings(true);
    setDisplayLocale(QLocale::c());
}

void TrayStateTest::decidesIconAndStatus_data()
{
    QTest::addColumn<bool>("setUp");
    QTest::addColumn<QStringList>("scenario");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("animating");

    // Idle: the first sync ran and ended, so neither start-up nor initialising is left.
    QTest::newRow("before set-up nothing changes")
        << false << steps("connected,synching,locked") << "apperror16" << "Waiting for setup to complete..." << false;
    QTest::newRow("idle and connected") << true << steps("connected,synching,synched") << "appcomplete16"
                                        << "All is good :)" << false;
    QTest::newRow("synching") << true << steps("connected,synching") << "appok16" << "Synching" << false;
    QTest::newRow("locked beats paused") << true << steps("connected,synching,synched,paused,locked")
                                         << "appattention16" << "Account is locked" << false;
    QTest::newRow("locked shows while uploading")
        << true << steps("connected,synching,synched,uploading,locked") << "appattention16" << "Account is locked"
        << true;
    QTest::newRow("unlocked again") << true << steps("connected,synching,synched,locked,unlocked") << "appcomplete16"
                                    << "All is good :)" << false;
    QTest::newRow("paused") << true << steps("connected,synching,synched,paused") << "apperror16"
                            << "pnsystray.status.paused" << false;
    QTest::newRow("full") << true << steps("connected,synching,synched,full") << "appattention16"
                          << "Your account is full" << false;
    QTest::newRow("each start-up task") << true << steps("connected,task") << "appok16"
                                        << "pnsystray.status.Maintenance..." << false;
    QTest::newRow("account checked, re-upload done")
        << true << steps("connected,task,checked,task,reuploaded") << "appok16" << "pnsystray.status.Starting..." << false;
    QTest::newRow("first sync ends the start-up") << true << steps("connected,task,checked,synching") << "appok16"
                                                  << "Synching" << false;
    // A deleted computer waits for the next decision (here a scan starting).
    QTest::newRow("computer deleted") << true << steps("connected,synching,synched,deleted,scanning")
                                      << "appattention16" << "This computer has been deleted" << false;
    QTest::newRow("disconnected") << true << steps("connected,synching,synched,disconnected") << "apperror16"
                                  << "pnsystray.status.disconnected" << false;
    QTest::newRow("selective-sync problem") << true << steps("connected,synching,synched,selective") << "appok16"
                                            << "1 file could not be downloaded due to illegal characters for this filesystem"
                                            << false;
    QTest::newRow("blocked entries") << true << steps("connected,synching,synched,blocked") << "appok16"
                                     << "2 files have not been properly uploaded. Retrying" << false;
    QTest::newRow("initializing") << true << steps("connected") << "appok16" << "Initializing..." << false;
    QTest::newRow("no backup folders before an error") << true << steps("connected,synching,synched,csid,no folders")
                                                       << "appcomplete16" << "Updated" << false;
    QTest::newRow("error") << true << steps("connected,synching,synched,csid") << "apperror16" << "Error" << false;
    QTest::newRow("scanning") << true << steps("connected,synching,synched,scanning") << "appok16" << "Scanning..."
                              << false;
    // Busy sets no status text: the progress lines own the menu.
    QTest::newRow("busy") << true << steps("connected,synching,synched,downloading") << "appcomplete16"
                          << "Downloading: 0.00 KB" << true;
    // Uploads run on while the downloads stopped: busy was cleared, no row applies.
    QTest::newRow("no row") << true << steps("connected,synching,synched,uploading,downloading,downloaded")
                            << "appcomplete16" << "Downloading: 0.00 KB" << false;
}

// Would catch a row out of its order (paused before locked, all-good before start-up), a
// flag the signals do not reach, or a decision taken before the set-up is complete.
void TrayStateTest::decidesIconAndStatus()
{
    QFETCH(bool, setUp);
    QFETCH(QStringList, scenario);
    QFETCH(QString, icon);
    QFETCH(QString, status);
    QFETCH(bool, animating);
    TrayFixture::freshSettings(setUp);
    plog::Capture log;
    PNSystemTray tray;
    for (const QString &step : scenario)
        apply(tray, m_state, step);
    QCOMPARE(tray.iconName(), icon);
    QCOMPARE(tray.statusText(), status);
    QCOMPARE(tray.isAnimating(), animating);
    QCOMPARE(log.contains(QStringLiteral("Invalid tray state")), QByteArray(QTest::currentDataTag()) == "no row");
    if (!setUp)
        QCOMPARE(tray.toolTip(), QStringLiteral("\nWaiting for setup to complete..."));
    else
        QVERIFY2(tray.toolTip().contains(QLatin1Char('\n') + status), qPrintable(tray.toolTip()));
}

// Would catch a state change that overwrites the progress lines while files move, or
// lines left in the wrong order when both directions run.
void TrayStateTest::transfersOwnTheStatusLine()
{
    PNSystemTray tray;
    for (const char *step : {"connected", "synching", "synched", "account"})
        apply(tray, m_state, QLatin1String(step));
    const QString accountLine = tray.accountText();
    QCOMPARE(TrayFixture::menuLines(tray.contextMenu()).mid(6, 4),
             (QStringList{"[" + accountLine + "]", "[All is good :)]", "pnsystray.disconnect", "-"}));

    emit m_state->UploadChanged(3, 2048);
    QTRY_VERIFY(tray.isAnimating());
    QCOMPARE(TrayFixture::menuLines(tray.contextMenu()).mid(6, 3),
             (QStringList{"[" + accountLine + "]", "[Uploading: 2.00 KB]", "pnsystray.disconnect"}));
    QCOMPARE(tray.toolTip(), accountLine + QStringLiteral("\nUploading: 2.00 KB"));

    // A scan starts meanwhile: the icon rules stay, the lines stay.
    apply(tray, m_state, QStringLiteral("scanning"));
    emit m_state->DownloadChanged(1, 3 * kMiB / 2);
    QCOMPARE(TrayFixture::menuLines(tray.contextMenu()).mid(6, 4),
             (QStringList{"[" + accountLine + "]", "[Downloading: 1.50 MB]", "[Uploading: 2.00 KB]",
                          "pnsystray.disconnect"}));
    QCOMPARE(tray.toolTip(), accountLine + QStringLiteral("\nDownloading: 1.50 MB\nUploading: 2.00 KB"));

    // The figures follow the display locale.
    setDisplayLocale(QLocale(QLocale::German));
    emit m_state->UploadChanged(2, 1024);
    QCOMPARE(tray.uploadText(), QStringLiteral("Uploading: 1,00 KB"));
}

// Would catch the busy rule lost: downloads ending clear busy even while uploads run, and
// the next positive upload count sets it again.
void TrayStateTest::downloadsStoppingDuringUploadsEndBusy()
{
    PNSystemTray tray;
    for (const char *step : {"connected", "synching", "synched", "uploading", "downloading"})
        apply(tray, m_state, QLatin1String(step));
    QVERIFY(tray.isAnimating());
    apply(tray, m_state, QStringLiteral("downloaded"));
    QVERIFY(!tray.isAnimating());
    emit m_state->UploadChanged(4, 4096);
    QTRY_VERIFY(tray.isAnimating());
    QCOMPARE(tray.uploadText(), QStringLiteral("Uploading: 4.00 KB"));
}

// Would catch a frame index reset on each start, frames out of order, or a timer that is
// not the 100 ms one.
void TrayStateTest::animationKeepsItsFrameOverARestart()
{
    PNSystemTray tray;
    for (const char *step : {"connected", "synching", "synched", "uploading"})
        apply(tray, m_state, QLatin1String(step));
    QVERIFY(tray.isAnimating());
    QCOMPARE(tray.animationInterval(), 100);
    QTRY_VERIFY_WITH_TIMEOUT(tray.frameIndex() >= 2, 5000);
    apply(tray, m_state, QStringLiteral("uploaded"));
    QVERIFY(!tray.isAnimating());
    const int kept = tray.frameIndex();
    QCOMPARE(tray.iconName(), QStringLiteral("appcomplete16")); // the state's own icon again

    apply(tray, m_state, QStringLiteral("uploading"));
    QVERIFY(tray.isAnimating());
    QStringList seen;
    for (int i = 0; i < PNSystemTray::kAnimationFrames; ++i) {
        tray.workingAnimation();
        seen << tray.iconName();
    }
    QCOMPARE(seen.first(), QStringLiteral("trayanim%1").arg((kept + 1) % 17 + 1, 2, 10, QLatin1Char('0')));
    QCOMPARE(seen.last(), QStringLiteral("trayanim%1").arg(kept + 1, 2, 10, QLatin1Char('0')));
    QCOMPARE(QSet<QString>(seen.begin(), seen.end()).size(), 17);
}

// Would catch figures or transfer counts taken while paused, or a pause that leaves the
// animation running.
void TrayStateTest::pauseDropsTransfersAndFigures()
{
    PNSystemTray tray;
    for (const char *step : {"connected", "synching", "synched"})
        apply(tray, m_state, QLatin1String(step));
    emit m_state->DownloadChanged(2, 5 * kMiB);
    QTRY_VERIFY(tray.isAnimating());
    apply(tray, m_state, QStringLiteral("paused"));
    QVERIFY(!tray.isAnimating());
    QCOMPARE(TrayFixture::entry(tray, "pauseAction")->text(), QStringLiteral("pnsystray.connect"));
    QCOMPARE(tray.statusText(), QStringLiteral("pnsystray.status.paused"));
    emit m_state->DownloadChanged(2, 7 * kMiB);
    QCoreApplication::processEvents();
    QVERIFY(!tray.isAnimating());
    QCOMPARE(tray.statusText(), QStringLiteral("pnsystray.status.paused"));

    apply(tray, m_state, QStringLiteral("resumed"));
    QCOMPARE(TrayFixture::entry(tray, "pauseAction")->text(), QStringLiteral("pnsystray.disconnect"));
    QCOMPARE(tray.iconName(), QStringLiteral("appcomplete16"));
    QCOMPARE(tray.statusText(), QStringLiteral("All is good :)"));
}

void TrayStateTest::accountLineText_data()
{
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<qint64>("usage");
    QTest::addColumn<QString>("text");

    const QString unlimited = QStringLiteral("pnsystray.connection.connected.unlimited");
    QTest::newRow("unlimited, nothing used") << qint64(-1) << qint64(0) << unlimited;
    QTest::newRow("unlimited, 5 GiB") << qint64(-1) << 5 * kGiB << unlimited + ".used.mb_5120";
    QTest::newRow("unlimited, just below 10 GiB") << qint64(-1) << 10 * kGiB - kMiB << unlimited + ".used.mb_10239";
    QTest::newRow("unlimited, 10 GiB") << qint64(-1) << qint64(10737418240LL) << unlimited + ".used.gb_10.00";
    QTest::newRow("unlimited, 12.5 GiB") << qint64(-1) << 25 * kGiB / 2 << unlimited + ".used.gb_12.50";
    const QString limited = QStringLiteral("pnsystray.connection.connected.limited");
    QTest::newRow("100 GiB, unused") << 100 * kGiB << qint64(0) << limited + "_100";
    QTest::newRow("2.5 GiB, unused") << 5 * kGiB / 2 << qint64(0) << limited + "_2.5";
    QTest::newRow("100 GiB, a quarter used") << 100 * kGiB << 25 * kGiB << limited + ".used_100_25";
    QTest::newRow("2.5 GiB, a third used") << 5 * kGiB / 2 << 5 * kGiB / 6 << limited + ".used_2.5_33";
    // No division by zero: under 1 MiB of capacity, nothing counts as used.
    QTest::newRow("no capacity") << qint64(0) << qint64(5) << limited + ".used_0_0";
    QTest::newRow("half a MiB of capacity") << kMiB / 2 << kMiB << limited + ".used_0_0";
}

// Would catch a threshold off by one, the wrong unit or number of decimals, the capacity's
// ".0" kept, a locale's decimal comma, and a crash for an account without capacity.
void TrayStateTest::accountLineText()
{
    QFETCH(qint64, capacity);
    QFETCH(qint64, usage);
    QFETCH(QString, text);
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German));
    setDisplayLocale(QLocale(QLocale::German));
    const QString line = PNSystemTray::toolTipText(usage, capacity);
    QLocale::setDefault(before);
    QCOMPARE(line, text);
}

// Would catch the account line placed elsewhere than above the status line, or added again
// with every record.
void TrayStateTest::accountLineJoinsTheMenuAndToolTip()
{
    PNSystemTray tray;
    for (const char *step : {"connected", "synching", "synched"})
        apply(tray, m_state, QLatin1String(step));
    QCOMPARE(tray.toolTip(), QStringLiteral("\nAll is good :)"));
    emit m_state->AccountInfoChanged(account(100 * kGiB, 25 * kGiB));
    emit m_state->AccountInfoChanged(account(100 * kGiB, 50 * kGiB));
    const QStringList lines = TrayFixture::menuLines(tray.contextMenu());
    QCOMPARE(lines.count(QStringLiteral("[pnsystray.connection.connected.limited.used_100_50]")), 1);
    QCOMPARE(lines.indexOf(QStringLiteral("[pnsystray.connection.connected.limited.used_100_50]")) + 1,
             lines.indexOf(QStringLiteral("[All is good :)]")));
    // The full state did not change: the tool tip follows with the next decision.
    apply(tray, m_state, QStringLiteral("scanning"));
    QCOMPARE(tray.toolTip(), QStringLiteral("pnsystray.connection.connected.limited.used_100_50\nScanning..."));
    QCOMPARE(tray.requestHandler()->userName(), QStringLiteral("anna"));
}

void TrayStateTest::blockedEntryTexts_data()
{
    // In the order of the record: folders and files not deleted, uploads, uploads held for
    // a full account, two kinds of downloads, files without their sync folder.
    QTest::addColumn<QList<int>>("counters");
    QTest::addColumn<QString>("text");
    QTest::newRow("sync folder missing, one") << QList<int>{0, 0, 0, 0, 0, 0, 1}
                                              << "The sync folder is not present. 1 file could not be synched";
    QTest::newRow("sync folder missing, before all else")
        << QList<int>{4, 4, 4, 4, 4, 4, 3} << "The sync folder is not present.. 3 files could not be synched";
    QTest::newRow("account full") << QList<int>{1, 0, 5, 2, 0, 0, 0} << "Your account is full. 2 files could not be uploaded";
    QTest::newRow("account full, one") << QList<int>{0, 0, 0, 1, 0, 0, 0}
                                       << "Your account is full. 1 file could not be uploaded";
    QTest::newRow("uploads") << QList<int>{1, 1, 1, 0, 1, 0, 0} << "1 file has not been properly uploaded. Retrying";
    QTest::newRow("downloads of both kinds") << QList<int>{1, 0, 0, 0, 2, 3, 0}
                                             << "5 files have not been properly downloaded. Retrying";
    QTest::newRow("downloads, one") << QList<int>{0, 0, 0, 0, 0, 1, 0}
                                    << "1 file has not been properly downloaded. Retrying";
    QTest::newRow("folders only") << QList<int>{3, 0, 0, 0, 0, 0, 0}
                                  << "3 folders have not been properly deleted. Retrying";
    QTest::newRow("one folder") << QList<int>{1, 0, 0, 0, 0, 0, 0} << "1 folder has not been properly deleted. Retrying";
    QTest::newRow("files only") << QList<int>{0, 2, 0, 0, 0, 0, 0} << "2 files have not been properly deleted. Retrying";
    QTest::newRow("one file") << QList<int>{0, 1, 0, 0, 0, 0, 0} << "1 file has not been properly deleted. Retrying";
    QTest::newRow("folders and files") << QList<int>{3, 2, 0, 0, 0, 0, 0}
                                       << "5 files/folders have not been properly deleted. Retrying";
}

// Would catch the counters weighed in another order, a singular text for several, or the
// texts' own spelling "corrected".
void TrayStateTest::blockedEntryTexts()
{
    QFETCH(QList<int>, counters);
    QFETCH(QString, text);
    PSync::BlockState state;
    state.deleteFolders = counters.at(0);
    state.deleteFiles = counters.at(1);
    state.uploads = counters.at(2);
    state.capacityUploads = counters.at(3);
    state.downloads = counters.at(4);
    state.downloads404 = counters.at(5);
    state.missingRoots = counters.at(6);
    QCOMPARE(PNSystemTray::blockedText(state), text);
}

// Would catch a problem that is not logged when it appears or clears, or a cleared state
// that keeps its text.
void TrayStateTest::blockedStateIsLoggedAndShown()
{
    PNSystemTray tray;
    for (const char *step : {"connected", "synching", "synched"})
        apply(tray, m_state, QLatin1String(step));
    plog::Capture log;
    PSync::BlockState blocked;
    blocked.deleteFolders = 3;
    blocked.deleteFiles = 2;
    tray.BlockStateUpdated(blocked);
    QVERIFY(log.contains(QStringLiteral("PNSystemTray - SyncState Problem")));
    QCOMPARE(tray.statusText(), QStringLiteral("5 files/folders have not been properly deleted. Retrying"));
    tray.BlockStateUpdated(PSync::BlockState());
    QVERIFY(log.contains(QStringLiteral("PNSystemTray - SyncState Resolved")));
    QCOMPARE(tray.statusText(), QStringLiteral("All is good :)"));
    QCOMPARE(tray.iconName(), QStringLiteral("appcomplete16"));
}

QTEST_MAIN(TrayStateTest)
#include "traystate.moc"
