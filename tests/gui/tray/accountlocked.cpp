// The account-locked dialog against the local service: when it shows itself, the growing
// interval between checks, "Ignore", the unlock that closes it, and "Close" while a check
// runs.
#include "accountlockeddialog.h"

#include "applicationstate.h"
#include "requestidentity.h"
#include "taskconfig.h"

#include "appstatefixture.h"
#include "clientenv.h"
#include "fakeclock.h"
#include "localservice.h"
#include "screenshot.h"
#include "servicenetwork.h"

#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Runs the dialog against a local service whose account "anna" is locked, and moves its waits
// along with a fake clock. The service is started once and shared, while init() restores the lock,
// the request log and the network manager before each test. Each test takes a dialog from
// makeDialog(), starts it with showLocked(), then waits in real time for attempts() or a signal,
// since the replies arrive through the event loop.
class AccountLockedTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsAfterTheFirstCheckThatFindsTheLock();
    void checksGetRarer();
    void ignoreKeepsItHidden();
    void unlockClosesIt();
    void closeWhileACheckRuns();

private:
    std::unique_ptr<AccountLockedDialog> makeDialog();
    // Counts what the service received since init() cleared its log, which is independent of the
    // dialog's own attempts().
    int checks() const { return m_service->requestsTo(QStringLiteral("/pfs/anna")).size(); }

    std::unique_ptr<LocalService> m_service;
    QNetworkAccessManager *m_manager = nullptr;
    // Not set back between tests, so they rely on how far it is advanced, not on its absolute
    // time.
    FakeClock m_clock;
};

void AccountLockedTest::initTestCase()
{
    ClientEnv::setUp();
    QVERIFY(trustOnlyTheBuildsCa());
    testApplicationState();
    m_service = std::make_unique<LocalService>();
    QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
    QVERIFY(m_service->createAccount(QStringLiteral("anna"), QStringLiteral("secret")));
}

void AccountLockedTest::init()
{
    ClientEnv::freshStore();
    PFTP::TaskConfig config;
    config.server = m_service->baseUrl();
    config.user = QStringLiteral("anna");
    QVERIFY(PFTP::configure(config));
    RequestIdentity::setCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    m_manager = new QNetworkAccessManager(this);
    QVERIFY(m_service->lockAccount(QStringLiteral("anna"), true));
    // Cleared so that checks() starts at zero; the faults go too, or a stall left by one test
    // could delay the next.
    QVERIFY(m_service->clearRequests());
    QVERIFY(m_service->clearFaults());
    // The application's own flag has to start out locked for unlockClosesIt() to see it change.
    Pelto::ApplicationState::setAccountLocked(true);
}

void AccountLockedTest::cleanup()
{
    // The test's dialog is already gone here, so nothing still uses the manager it was lent.
    delete m_manager;
    m_manager = nullptr;
}

std::unique_ptr<AccountLockedDialog> AccountLockedTest::makeDialog()
{
    auto dialog = std::make_unique<AccountLockedDialog>();
    dialog->setClock(&m_clock);
    dialog->setNetworkAccessManager(m_manager);
    // Short real ticks let the dialog notice an advance of the fake clock almost at once.
    dialog->setTickInterval(10);
    return dialog;
}

void AccountLockedTest::showsAfterTheFirstCheckThatFindsTheLock()
{
    const auto dialog = makeDialog();
    dialog->showLocked(false);
    QVERIFY(!dialog->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(dialog->attempts(), 1, 20000);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->text().left(6), QStringLiteral("Close "));
    QVERIFY(saveScreenshot(dialog.get(), QStringLiteral("locked")));
}

void AccountLockedTest::checksGetRarer()
{
    const auto dialog = makeDialog();
    dialog->showLocked(false);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->attempts(), 1, 20000);
    QCOMPARE(dialog->intervalSeconds(), 40);
    int expected = 1;
    // The wait doubles after each check until 640 would give 1280, where it stays at 1200 instead.
    // Seven rounds after the first check make eight requests in all.
    for (int interval : {40, 80, 160, 320, 640, 1200, 1200}) {
        // Stops one millisecond short, at 39,999 for the first round, so a check that comes early
        // is caught; the last millisecond then makes it due.
        m_clock.advance(qint64(interval) * 1000 - 1);
        QTest::qWait(50); // a few ticks: not yet
        QCOMPARE(dialog->attempts(), expected);
        m_clock.advance(1);
        ++expected;
        QTRY_COMPARE_WITH_TIMEOUT(dialog->attempts(), expected, 20000);
        QVERIFY(dialog->intervalSeconds() <= 2 * AccountLockedDialog::kLongestIntervalS);
    }
    QTRY_COMPARE(checks(), expected);
}

void AccountLockedTest::ignoreKeepsItHidden()
{
    const auto dialog = makeDialog();
    dialog->showLocked(true);
    QVERIFY(dialog->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(dialog->attempts(), 1, 20000);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("hideButton")), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    m_clock.advance(40000);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->attempts(), 2, 20000);
    QVERIFY(!dialog->isVisible());
    // After "Ignore", showLocked(false) leaves the dialog hidden, while showLocked(true) brings it
    // back.
    dialog->showLocked(false);
    QVERIFY(!dialog->isVisible());
    dialog->showLocked(true);
    QVERIFY(dialog->isVisible());
}

void AccountLockedTest::unlockClosesIt()
{
    const auto dialog = makeDialog();
    QSignalSpy closed(dialog.get(), &AccountLockedDialog::closed);
    QSignalSpy unlocked(Pelto::ApplicationState::instance(), &Pelto::ApplicationState::AccountUnlocked);
    dialog->showLocked(true);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->attempts(), 1, 20000);
    QVERIFY(m_service->lockAccount(QStringLiteral("anna"), false));
    m_clock.advance(40000);
    QVERIFY(closed.wait(20000));
    QVERIFY(!dialog->isVisible());
    QVERIFY(!dialog->quitRequested());
    QVERIFY(!Pelto::ApplicationState::isAccountLocked());
    // The signal may have come before closed was seen, and wait() would then hold out for a second
    // one, so the count is looked at first.
    QVERIFY(unlocked.count() > 0 || unlocked.wait(5000));
}

void AccountLockedTest::closeWhileACheckRuns()
{
    QVERIFY(m_service->stall(QStringLiteral("/pfs/anna"), 1.0, 1) >= 0);
    auto dialog = makeDialog();
    QSignalSpy closed(dialog.get(), &AccountLockedDialog::closed);
    dialog->showLocked(true);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isChecking(), 5000); // held back by the service
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QVERIFY(closed.wait(5000));
    QVERIFY(dialog->quitRequested());
    QVERIFY(!dialog->isVisible());
    QVERIFY(!dialog->isChecking());
    // Destroys the dialog with its request still held back; the manager lives until cleanup(), so
    // the request can still reach the service's log.
    dialog.reset();
    // The check that was running ends on its own.
    QTRY_COMPARE_WITH_TIMEOUT(checks(), 1, 20000);
}

QTEST_MAIN(AccountLockedTest)
#include "accountlocked.moc"
