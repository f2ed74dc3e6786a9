// The process-wide application state: one queued announcement per change, in the order the
// changes were made, never under the state's lock; and the account record's answers.
#include "accountinfo.h"
#include "applicationstate.h"
#include "pnsettings.h"
#include "sleepmanager.h"

#include "pndevice.h"
#include "pnuser.h"

#include "plog.h"
#include "power/fakekeepawake.h"
#include "settingsfixture.h"

#include <QSignalSpy>
#include <QThread>
#include <QXmlStreamReader>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

using Pelto::AccountInfo;
using Pelto::ApplicationState;
using Pelto::TrayMessage;

namespace {

using Setter = bool (*)(bool);

// The state object's announcements in the order they arrived, by name.
class Recorder : public QObject
{
public:
    // The recorder is passed as context object, so its connections end with it. It sees only what
    // is emitted after its construction, which is why tests build it after the state and after any
    // preparation that should stay out of the list. Lambdas suffice as receivers, so the class
    // needs no Q_OBJECT.
    explicit Recorder(ApplicationState *state)
    {
        connect(state, &ApplicationState::StartedUploading, this, [this] { events << "StartedUploading"; });
        connect(state, &ApplicationState::StoppedUploading, this, [this] { events << "StoppedUploading"; });
        connect(state, &ApplicationState::StartedDownloading, this, [this] { events << "StartedDownloading"; });
        connect(state, &ApplicationState::StoppedDownloading, this, [this] { events << "StoppedDownloading"; });
        connect(state, &ApplicationState::StartedScanning, this, [this] { events << "StartedScanning"; });
        connect(state, &ApplicationState::StoppedScanning, this, [this] { events << "StoppedScanning"; });
        connect(state, &ApplicationState::StartedSynching, this, [this] { events << "StartedSynching"; });
        connect(state, &ApplicationState::StoppedSynching, this, [this] { events << "StoppedSynching"; });
        connect(state, &ApplicationState::NetConnected, this, [this] { events << "NetConnected"; });
        connect(state, &ApplicationState::NetDisconnected, this, [this] { events << "NetDisconnected"; });
        connect(state, &ApplicationState::AccountLocked, this, [this] { events << "AccountLocked"; });
        connect(state, &ApplicationState::AccountUnlocked, this, [this] { events << "AccountUnlocked"; });
        connect(state, &ApplicationState::ApplicationPaused, this, [this] { events << "ApplicationPaused"; });
        connect(state, &ApplicationState::ApplicationResumed, this, [this] { events << "ApplicationResumed"; });
        connect(state, &ApplicationState::SetupCompleted, this, [this] { events << "SetupCompleted"; });
        connect(state, &ApplicationState::CapacityIncreased, this, [this] { events << "CapacityIncreased"; });
        // The name goes into the list and the record beside it, so a later announcement overwrites
        // lastInfo while the list keeps both entries.
        connect(state, &ApplicationState::AccountInfoChanged, this, [this](const AccountInfo &info) {
            events << "AccountInfoChanged";
            lastInfo = info;
        });
        // Signals with arguments are written as text with their values, so a single list
        // comparison checks order and numbers together, as in "MountpointCountChanged(2)".
        connect(state, &ApplicationState::MountpointCountChanged, this,
                [this](int count) { events << QStringLiteral("MountpointCountChanged(%1)").arg(count); });
        connect(state, &ApplicationState::UploadChanged, this,
                [this](qint64 files, qint64 bytes) { events << QStringLiteral("UploadChanged(%1,%2)").arg(files).arg(bytes); });
        connect(state, &ApplicationState::DownloadChanged, this,
                [this](qint64 files, qint64 bytes) { events << QStringLiteral("DownloadChanged(%1,%2)").arg(files).arg(bytes); });
        connect(state, &ApplicationState::NewTrayMessage, this,
                [this](const TrayMessage &message) { events << "NewTrayMessage(" + message.title() + ")"; });
    }

    QStringList events;
    // Stays a default record until the first AccountInfoChanged arrives.
    AccountInfo lastInfo;
};

// Builds a record with just the fields that the capacity arithmetic uses. A capacity of -1 stands
// for unlimited, and full is a flag of its own, independent of the two numbers.
AccountInfo account(qint64 capacity, qint64 usage, bool full = false)
{
    AccountInfo info;
    info.setUserName(QStringLiteral("anna"));
    info.setCapacity(capacity);
    info.setUsage(usage);
    info.setFull(full);
    return info;
}

// Hands PNUser a reader still at the start of the document, so the text must hold the whole user
// element.
PNUser userFrom(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return PNUser(&reader);
}

}

// Each test builds the state object itself instead of finding it ready from init(): one test needs
// to run without any, and another must change the settings before the constructor reads them.
// init() and cleanup() run around each data row, so a row starts with fresh settings, a fresh
// keep-awake double and no state.
class ApplicationStateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void withoutStateObject();
    void secondStateObjectStaysInert();
    void startsAsPausedWithoutAnnouncing();

    void flags_data();
    void flags();
    void announcementsAreQueuedAndLockFree();
    void concurrentChangesAreAnnouncedInOrder();
    void transfersKeepTheMachineAwake();
    void pausingDropsTheLink();
    void settingsDrivePauseAndSetup();

    void accountInfoChanges_data();
    void accountInfoChanges();
    void countsAreAnnouncedDirectlyOnChange();
    void trayMessages();

    void remainingCapacity_data();
    void remainingCapacity();
    void devices_data();
    void devices();
    void readUser();

private:
    std::unique_ptr<ppower::FakeKeepAwake> takeKeepAwake();

    // A view into the double that m_sleep owns, kept to read the recorded requests. It may be used
    // only between init() and the end of cleanup().
    ppower::FakeKeepAwake *m_keep = nullptr;
    std::unique_ptr<sleepmanager> m_sleep;
    // Declared after m_sleep because the state is given a plain pointer to it: members are
    // destroyed in reverse order, so the state goes first.
    std::unique_ptr<ApplicationState> m_state;
};

void ApplicationStateTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
}

void ApplicationStateTest::init()
{
    // Tests change the paused and notification settings. Without a new store a pause set by one
    // test would reach the next, and checks such as "paused 0" would fail.
    SettingsFixture::freshStore();
    m_keep = new ppower::FakeKeepAwake;
    // The raw pointer is stored before ownership passes to the sleep manager, as there is no other
    // way to the double afterwards.
    m_sleep = std::make_unique<sleepmanager>(std::unique_ptr<ppower::KeepAwake>(m_keep), true, nullptr);
}

void ApplicationStateTest::cleanup()
{
    // The state must go before the sleep manager it points to. Resetting it also leaves the next
    // test without an instance.
    m_state.reset();
    m_sleep.reset();
    // Some tests raise the level to Trace. Restoring it here rather than there also covers a test
    // that a failed check ends early.
    plog::setLevel(plog::Level::Info);
}

void ApplicationStateTest::withoutStateObject()
{
    // Without an instance the static getters answer false and the setters return false, which
    // tells the caller that nothing was stored.
    QVERIFY(!ApplicationState::instance());
    QVERIFY(!ApplicationState::isPaused());
    QVERIFY(!ApplicationState::isNetConnected());
    QVERIFY(!ApplicationState::setAccountLocked(true));
    QVERIFY(!ApplicationState::isAccountLocked());
    QVERIFY(!ApplicationState::setUploading(true));
    QVERIFY(!ApplicationState::setAccountInfo(account(10, 1)));
    QVERIFY(!ApplicationState::accountInfo().isValid());
    ApplicationState::setMountpointCount(3); // nothing to tell, nothing breaks
    // The refused setUploading(true) must not have asked to keep the machine awake, and building
    // the sleep manager alone makes no request either.
    QVERIFY(m_keep->calls().isEmpty());
}

void ApplicationStateTest::secondStateObjectStaysInert()
{
    m_state = std::make_unique<ApplicationState>(nullptr, m_sleep.get());
    // The capture has to exist before the second object, whose constructor writes the line looked
    // for.
    plog::Capture capture;
    ApplicationState second(nullptr, m_sleep.get());
    QVERIFY(capture.contains(QStringLiteral("Already initialized")));
    QCOMPARE(ApplicationState::instance(), m_state.get());

    Recorder recorder(&second);
    // These are member calls on the second object, while the static isPaused() below reads the
    // first. The test thus shows both that the second announces nothing and that its calls do not
    // leak into the registered one.
    second.setPaused(true);
    second.setUploadingCount(1, 2);
    PNSettings::instance()->setupCompleted();
    // Announcements are queued, so an empty list proves something only after the event loop has
    // had time to deliver.
    QTest::qWait(10);
    QVERIFY(recorder.events.isEmpty());
    QVERIFY(!ApplicationState::isPaused());
}

void ApplicationStateTest::startsAsPausedWithoutAnnouncing()
{
    // The setting has to be in place before the state is constructed, because that is when the
    // starting pause is taken over.
    PNSettings::instance()->setPaused(true);
    plog::setLevel(plog::Level::Trace);
    plog::Capture capture;
    m_state = std::make_unique<ApplicationState>(nullptr, m_sleep.get());
    // The recorder can attach only after construction, yet it would still catch an announcement
    // queued by the constructor, since the signal is emitted when the event loop runs.
    Recorder recorder(m_state.get());
    QVERIFY(ApplicationState::isPaused());
    QVERIFY(capture.contains(QStringLiteral("Starting as paused")));
    QTest::qWait(10);
    QVERIFY(recorder.events.isEmpty());
}

void ApplicationStateTest::flags_data()
{
    // The function pointers travel through the table as void pointers, a type the test framework
    // can store; flags() casts them back to the exact types used here.
    QTest::addColumn<void *>("setter");
    QTest::addColumn<void *>("getter");
    QTest::addColumn<QString>("started");
    QTest::addColumn<QString>("stopped");

    auto row = [](const char *name, Setter set, bool (*get)(), const char *on, const char *off) {
        QTest::newRow(name) << reinterpret_cast<void *>(set) << reinterpret_cast<void *>(get) << on << off;
    };
    // A null getter marks a flag that is checked through its announcements alone; flags() then
    // skips the two reads.
    row("uploading", &ApplicationState::setUploading, nullptr, "StartedUploading", "StoppedUploading");
    row("downloading", &ApplicationState::setDownloading, nullptr, "StartedDownloading", "StoppedDownloading");
    row("scanning", &ApplicationState::setScanning, nullptr, "StartedScanning", "StoppedScanning");
    row("synching", &ApplicationState::setSynching, nullptr, "StartedSynching", "StoppedSynching");
    row("net", &ApplicationState::setNetConnected, &ApplicationState::isNetConnected, "NetConnected",
        "NetDisconnected");
    row("locked", &ApplicationState::setAccountLocked, &ApplicationState::isAccountLocked, "AccountLocked",
        "AccountUnlocked");
}

// Setting twice announces once; both calls answer true; clearing announces the other signal.
void ApplicationStateTest::flags()
{
    QFETCH(void *, setter);
    QFETCH(void *, getter);
    QFETCH(QString, started);
    QFETCH(QString, stopped);
    const auto set = reinterpret_cast<Setter>(setter);
    const auto get = reinterpret_cast<bool (*)()>(getter);

    m_state = std::make_unique<ApplicationState>(nullptr, m_sleep.get());
    Recorder recorder(m_state.get());
    QVERIFY(set(true));
    // Answers true although nothing changes: the result says that a state object took the value,
    // not that the value was new.
    QVERIFY(set(true));
    if (get)
        QVERIFY(get());
    QVERIFY(set(false));
    QVERIFY(set(false));
    if (get)
        QVERIFY(!get());
    // The five calls true, true, false, false, true hold three changes. Ending on the same value
    // as the first change shows that changes are queued one by one and not merged into the final
    // state.
    QVERIFY(set(true));
    QTRY_COMPARE(recorder.events, (QStringList{started, stopped, started}));
    // The comparison above returns as soon as the list matches, so a surplus fourth announcement
    // could still be under way; waiting and counting again would reveal it.
    QTest::qWait(10);
    QCOMPARE(recorder.events.size(), 3);
}

// Nothing arrives while the setter runs; a receiver that calls the state back (which would
// deadlock under the lock) runs later, from the event loop.
void ApplicationStateTest::announcementsAreQueuedAndLockFree()
{
    m_state = std::make_unique<ApplicationState>(nullptr, m_sleep.get());
    QStringList seen;
    connect(m_state.get(), &ApplicationState::StartedUploading, this, [&] {
        seen << QStringLiteral("uploading, paused %1").arg(ApplicationState::isPaused());
        // Both setters are called from inside a receiver, so each has to take the lock anew. Their
        // own announcements are queued again and need a further turn of the event loop.
        ApplicationState::setScanning(true);
        ApplicationState::setAccountInfo(account(100, 1));
    });
    connect(m_state.get(), &ApplicationState::StartedScanning, this, [&] { seen << QStringLiteral("scanning"); });
    connect(m_state.get(), &ApplicationState::AccountInfoChanged, this,
            [&](const AccountInfo &info) { seen << QStringLiteral("account %1").arg(info.capacity()); });

    ApplicationState::setUploading(true);
    // Has to stand before anything that processes events; it shows that the setter only queued the
    // announcement.
    QVERIFY(seen.isEmpty());
    QTRY_COMPARE(seen, (QStringList{"uploading, paused 0", "scanning", "account 100"}));
}

// Two threads flip one flag as fast as they can: every announcement alternates, and the last
// one matches the final state. Posting after the change but outside its ordering would let a
// late "Started" overtake a "Stopped".
void ApplicationStateTest::concurrentChangesAreAnnouncedInOrder()
{
    m_state = std::make_unique<ApplicationState>(nullptr, m_sleep.get());
    QStringList events;
    // The receiver belongs to the main thread, so the list is touched there alone and needs no
    // lock, although the changes come from two other threads.
    connect(m_state.get(), &ApplicationState::NetConnected, this, [&] { events << QStringLiteral("on"); });
    connect(m_state.get(), &ApplicationState::NetDisconnected, this, [&] { events << QStringLiteral("off"); });

    constexpr int kRounds = 2000;
    std::atomic<int> changes{0};
    // At the same i the two threads ask for opposite values: at i = 0 one asks for true and the
    // other for false. A call that finds its value already set announces nothing, so the number of
    // events differs from run to run and only their alternation can be checked.
    auto flipper = [&](bool first) {
        for (int i = 0; i < kRounds; ++i) {
            ApplicationState::setNetConnected((i % 2 == 0) == first);
            changes.fetch_add(1);
        }
    };
    std::unique_ptr<QThread> a(QThread::create(flipper, true));
    std::unique_ptr<QThread> b(QThread::create(flipper, false));
    a->start();
    b->start();
    // Waiting this way does not run the event loop, so the announcements pile up until both
    // threads have ended, and the final state is settled before any is read.
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));
    QCoreApplication::processEvents();
    QTRY_VERIFY(!events.isEmpty());
    // The check before this passes with the first event; the extra wait lets the rest of the queue
    // arrive before the list is walked.
    QTest::qWait(20);
    for (int i = 0; i < events.size(); ++i)
        QCOMPARE(events.at(i), QString::fromLatin1(i % 2 == 0 ? "on" : "off"));
    // The last round, i = 1999, asks for false in one thread and true in the other, so the final
    // value depends on which finishes last. It is therefore read from the state instead of being
    // fixed here.
    QCOMPARE(events.last() == QLatin1String("on"), ApplicationState::isNetConnected());
}

void ApplicationStateTest::transfersKeepTheMachineAwake()
{
    m_state = std::make_unique<ApplicationState>(nullptr, m_sleep.get());
    ApplicationState::setDownloading(true);
    // Compared straight after the setter without running the event loop: the keep-awake request is
    // made during the call, unlike the announcement.
    QCOMPARE(m_keep->calls(), QList<bool>{true});
    ApplicationState::setUploading(true);
    // Uploads stop while downloads run: the machine stays awake.
    ApplicationState::setUploading(false);
    // The upload started and stopped under a request already held for the download, so the list
    // still has its single entry.
    QCOMPARE(m_keep->calls(), QList<bool>{true});
    ApplicationState::setDownloading(false);
    QCOMPARE(m_keep->calls(), (QList<bool>{true, false}));
    // Other flags leave the request alone.
    ApplicationState::setScanning(true);
    ApplicationState::setSynching(true);
    QCOMPARE(m_keep->calls(), (QList<bool>{true, false}));
    // With no download running, an upload alone makes the request and its end releases it, adding
    // one true and one false.
    ApplicationState::setUploading(true);
    ApplicationState::setUploading(false);
    QCOMPARE(m_keep->calls(), (QList<bool>{true, false, true, false}));
}

void ApplicationStateTest::pausingDropsTheLink()
{
    m_state = std::make_unique<ApplicationState>(nullptr, m_sleep.get());
    Recorder recorder(m_state.get());
    ApplicationState::setNetConnected(true);
    // Pausing makes two changes, and the link's is announced first: NetDisconnected comes before
    // ApplicationPaused. The repeated pause below adds nothing.
    m_state->setPaused(true);
    QVERIFY(ApplicationState::isPaused());
    QVERIFY(!ApplicationState::isNetConnected());
    m_state->setPaused(true);
    m_state->setPaused(false);
    // Resuming does not bring the link back; the sync engine does when it reconnects.
    QVERIFY(!ApplicationState::isNetConnected());
    QTRY_COMPARE(recorder.events,
                 (QStringList{"NetConnected", "NetDisconnected", "ApplicationPaused", "ApplicationResumed"}));
    // Pausing while disconnected announces only the pause.
    recorder.events.clear();
    m_state->setPaused(true);
    QTRY_COMPARE(recorder.events, QStringList{"ApplicationPaused"});
}

void ApplicationStateTest::settingsDrivePauseAndSetup()
{
    m_state = std::make_unique<ApplicationState>(nullptr, m_sleep.get());
    Recorder recorder(m_state.get());
    PNSettings::instance()->setPaused(true);
    // Holds at once, without the event loop: the state follows the settings object during the
    // call, and only the announcement waits.
    QVERIFY(ApplicationState::isPaused());
    PNSettings::instance()->setupCompleted();
    QVERIFY(ApplicationState::isSetupCompleted());
    PNSettings::instance()->setPaused(false);
    // SetupCompleted comes first although the pause was set before it: the pause announcement is
    // still queued while this one is delivered without waiting. The two pause changes keep their
    // order between themselves.
    QTRY_COMPARE(recorder.events, (QStringList{"SetupCompleted", "ApplicationPaused", "ApplicationResumed"}));
}

void ApplicationStateTest::accountInfoChanges_data()
{
    QTest::addColumn<AccountInfo>("before");
    QTest::addColumn<AccountInfo>("after");
    QTest::addColumn<bool>("increased");

    // Usage stays at 1000 while capacity goes from 2000 to 3000, so the remaining room doubles
    // from 1000 to 2000.
    QTest::newRow("remaining 1000 to 2000") << account(2000, 1000) << account(3000, 1000) << true;
    QTest::newRow("same limited capacity") << account(2000, 1000) << account(2000, 1000) << false;
    QTest::newRow("remaining falls") << account(2000, 1000) << account(2000, 1500) << false;
    // Remaining goes from -1, the value for unlimited, to 100 - 100 = 0 and counts as an increase.
    // In the next row it ends at 100 - 200 = -100, which does not.
    QTest::newRow("unlimited to limited, room left") << account(-1, 5) << account(100, 100) << true;
    QTest::newRow("unlimited to limited and over") << account(-1, 5) << account(100, 200) << false;
    // Remaining goes from 0 to -1, which as plain numbers is a fall. The expected true shows that
    // a change to unlimited has to be recognised as such.
    QTest::newRow("limited to unlimited") << account(100, 100) << account(-1, 100) << true;
    QTest::newRow("unlimited stays") << account(-1, 5) << account(-1, 9) << false;
    // The numbers are equal on both sides; the flag alone moves the remaining room from 0 to 90.
    // The next row is the reverse.
    QTest::newRow("no longer full") << account(100, 10, true) << account(100, 10) << true;
    QTest::newRow("becomes full") << account(100, 10) << account(100, 10, true) << false;
    // A default record has 0 remaining and so has an account of 0 with 0 used, so a first record
    // of this kind is no increase.
    QTest::newRow("first record") << AccountInfo() << account(0, 0) << false;
}

void ApplicationStateTest::accountInfoChanges()
{
    QFETCH(AccountInfo, before);
    QFETCH(AccountInfo, after);
    QFETCH(bool, increased);
    QCOMPARE(AccountInfo::capacityIncreased(before, after), increased);

    m_state = std::make_unique<ApplicationState>(nullptr, m_sleep.get());
    QVERIFY(ApplicationState::setAccountInfo(before));
    // Delivers the announcement of the first record before the recorder exists. Otherwise it would
    // still be queued, reach the recorder and put an extra AccountInfoChanged in the list.
    QTest::qWait(1);
    Recorder recorder(m_state.get());
    // Unlike a flag, a record is announced even when it equals the stored one: the row "same
    // limited capacity" sets identical values and still expects AccountInfoChanged.
    QVERIFY(ApplicationState::setAccountInfo(after));
    QCOMPARE(ApplicationState::accountInfo().capacity(), after.capacity());
    QStringList expected{"AccountInfoChanged"};
    // CapacityIncreased follows the record's own announcement, so a receiver has already been
    // given the new record when it arrives.
    if (increased)
        expected << "CapacityIncreased";
    QTRY_COMPARE(recorder.events, expected);
    QCOMPARE(recorder.lastInfo.usage(), after.usage());
    QCOMPARE(recorder.lastInfo.full(), after.full());
}

void ApplicationStateTest::countsAreAnnouncedDirectlyOnChange()
{
    m_state = std::make_unique<ApplicationState>(nullptr, m_sleep.get());
    Recorder recorder(m_state.get());
    ApplicationState::setMountpointCount(2);
    // Repeating a value is silent. For transfers files and bytes are compared together: (3,300) to
    // (3,200) is announced although the file count stays, and a first (0,0) is silent because it
    // equals the starting value.
    ApplicationState::setMountpointCount(2);
    m_state->setUploadingCount(3, 300);
    m_state->setUploadingCount(3, 300);
    m_state->setUploadingCount(3, 200);
    m_state->setDownloadingCount(0, 0);
    m_state->setDownloadingCount(1, 10);
    ApplicationState::setMountpointCount(0);
    // Emitted while the calls ran, not later.
    QCOMPARE(recorder.events, (QStringList{"MountpointCountChanged(2)", "UploadChanged(3,300)", "UploadChanged(3,200)",
                                           "DownloadChanged(1,10)", "MountpointCountChanged(0)"}));
}

void ApplicationStateTest::trayMessages()
{
    m_state = std::make_unique<ApplicationState>(nullptr, m_sleep.get());
    Recorder recorder(m_state.get());
    // Both log lines are checked at Trace level; the capture has to be open before the first
    // message is shown.
    plog::setLevel(plog::Level::Trace);
    plog::Capture capture;

    ApplicationState::showTrayMessage(TrayMessage(QStringLiteral("Done"), QStringLiteral("12 files")));
    QCOMPARE(recorder.events, QStringList{"NewTrayMessage(Done)"}); // direct on the GUI thread
    QVERIFY(capture.contains(QStringLiteral("Notification Done - 12 files")));

    std::unique_ptr<QThread> worker(QThread::create(
        [] { ApplicationState::showTrayMessage(TrayMessage(QStringLiteral("Later"), QStringLiteral("x"))); }));
    worker->start();
    // The wait does not run the event loop, so the count after it must still be 1: a message from
    // another thread is passed to the main thread's queue, not emitted in the worker.
    QVERIFY(worker->wait(5000));
    QCOMPARE(recorder.events.size(), 1);
    QTRY_COMPARE(recorder.events, (QStringList{"NewTrayMessage(Done)", "NewTrayMessage(Later)"}));

    // With the setting off the message is logged as not shown and no signal follows; the wait
    // below would let a queued one appear.
    PNSettings::instance()->setNotifyOnCompletedTransfer(false);
    ApplicationState::showTrayMessage(TrayMessage(QStringLiteral("Quiet"), QStringLiteral("y")));
    QTest::qWait(10);
    QCOMPARE(recorder.events.size(), 2);
    QVERIFY(capture.contains(QStringLiteral("Not showing Quiet - y")));
    QVERIFY(TrayMessage(QStringLiteral("a"), QStringLiteral("b")).pathInfo().isEmpty());
}

void ApplicationStateTest::remainingCapacity_data()
{
    QTest::addColumn<AccountInfo>("info");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<bool>("isFull");
    QTest::addColumn<bool>("unlimited");

    QTest::newRow("room left") << account(1000, 400) << qint64(600) << false << false;
    QTest::newRow("exactly used") << account(1000, 1000) << qint64(0) << true << false;
    // The result is not cut off at zero: 1000 - 1500 gives -500, so callers have to expect
    // negative values besides the -1 for unlimited.
    QTest::newRow("over") << account(1000, 1500) << qint64(-500) << true << false;
    // The flag overrides the arithmetic: 1000 - 10 would leave 990, yet the answer is 0 and full.
    QTest::newRow("full flag below capacity") << account(1000, 10, true) << qint64(0) << true << false;
    QTest::newRow("unlimited") << account(-1, 1 << 30) << qint64(-1) << false << true;
    // The flag also wins over unlimited for the remaining room and isFull(), while isUnlimited()
    // depends on the capacity and stays true.
    QTest::newRow("unlimited but full flag") << account(-1, 5, true) << qint64(0) << true << true;
    // A record not yet filled counts as full with no room, so it does not pass for an account that
    // can take uploads.
    QTest::newRow("default record") << AccountInfo() << qint64(0) << true << false;
}

void ApplicationStateTest::remainingCapacity()
{
    QFETCH(AccountInfo, info);
    QTEST(info.remainingCapacity(), "remaining");
    QTEST(info.isFull(), "isFull");
    QTEST(info.isUnlimited(), "unlimited");
}

void ApplicationStateTest::devices_data()
{
    QTest::addColumn<QByteArray>("devicesXml");
    QTest::addColumn<int>("maxDevices");
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<bool>("canAdd");
    QTest::addColumn<bool>("hasDevice");

    const QByteArray two = "<device><name>PC</name><type>WORKSTATION</type></device>"
                           "<device><name>Laptop</name><type>LAPTOP</type></device>";
    // Of these five devices only PC counts against the limit.
    const QByteArray phonesAndSync = "<device><name>pelto</name><type>PELTO</type></device>"
                                     "<device><name>Pad</name><type>IPAD</type></device>"
                                     "<device><name>Phone</name><type>IPHONE</type></device>"
                                     "<device><name>Droid</name><type>ANDROID</type></device>"
                                     "<device><name>PC</name><type>WORKSTATION</type></device>";
    // Two computers fill a limit of 2. The name is found regardless of letter case: "laptop"
    // matches "Laptop".
    QTest::newRow("limit reached") << two << 2 << "laptop" << false << true;
    QTest::newRow("room for one more") << two << 3 << "PC" << true << true;
    QTest::newRow("no limit") << two << -1 << "Other" << true << false;
    // An empty device name makes hasDevice() true although no listed device has that name.
    QTest::newRow("no device name") << two << 2 << "" << false << true;
    // Phones, tablets and the sync device take no computer's place.
    QTest::newRow("only one computer counts") << phonesAndSync << 2 << "Pad" << true << true;
    // PC alone fills the limit of 1. Droid is in the list but hasDevice() is false for this
    // ANDROID entry, whereas the IPAD entry in the row above is found.
    QTest::newRow("limit of one") << phonesAndSync << 1 << "Droid" << false << false;
}

void ApplicationStateTest::devices()
{
    QFETCH(QByteArray, devicesXml);
    QFETCH(int, maxDevices);
    QFETCH(QString, deviceName);
    const PNUser user = userFrom("<user><username>u</username><max-devices>" + QByteArray::number(maxDevices)
                                 + "</max-devices>" + devicesXml + "</user>");
    AccountInfo info;
    info.readUser(user);
    info.setDeviceName(deviceName);
    QTEST(info.canAddDevice(), "canAdd");
    QTEST(info.hasDevice(), "hasDevice");
}

void ApplicationStateTest::readUser()
{
    // The three lock elements use different spellings, yes, on and true, and each has to read as
    // set.
    const PNUser user = userFrom("<user><username>Anna</username><capacity>5000</capacity><usage>4000</usage>"
                                 "<read-locked>yes</read-locked><write-locked>on</write-locked>"
                                 "<quota-write-locked>true</quota-write-locked><max-devices>4</max-devices>"
                                 "<business-role>USER</business-role><business-name>Acme</business-name>"
                                 "<device><name>PC</name><type>LAPTOP</type></device></user>");
    AccountInfo info;
    info.setPassword(QStringLiteral("secret"));
    info.setDeviceName(QStringLiteral("PC"));
    // Set beforehand so that the checks can tell what readUser() resets from what it keeps: the
    // error goes back to 0, while password, device name and role survive.
    info.setError(204);
    info.setBusinessRole(1);
    info.readUser(user);
    QVERIFY(info.isValid());
    QCOMPARE(info.error(), 0);
    // The name is stored in lower case: "Anna" becomes "anna".
    QCOMPARE(info.userName(), QStringLiteral("anna"));
    QCOMPARE(info.capacity(), qint64(5000));
    QCOMPARE(info.usage(), qint64(4000));
    QVERIFY(info.isReadLocked());
    QVERIFY(info.isWriteLocked());
    QVERIFY(info.full());
    // 5000 - 4000 would leave 1000, but the quota lock sets the full flag and that brings the
    // answer to 0.
    QCOMPARE(info.remainingCapacity(), qint64(0));
    QCOMPARE(info.maxDevices(), 4);
    QCOMPARE(info.devices().size(), 1);
    // What the user record does not carry stays as it was.
    QCOMPARE(info.password(), QStringLiteral("secret"));
    QCOMPARE(info.deviceName(), QStringLiteral("PC"));
    // The XML does hold a business role and name, yet readUser() takes neither: the role keeps the
    // 1 set above and the name stays empty.
    QCOMPARE(info.businessRole(), 1);
    QCOMPARE(info.businessName(), QString());

    const AccountInfo fresh;
    // A new record has no device limit, -1, until a user has been read.
    QCOMPARE(fresh.maxDevices(), -1);
    QVERIFY(!fresh.isReadLocked());
    QVERIFY(!fresh.isValid());
}

// Runs on a core application without a display. The main thread still has an event loop, which the
// queued announcements need.
QTEST_GUILESS_MAIN(ApplicationStateTest)
#include "applicationstate.moc"
