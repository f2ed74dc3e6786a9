// A sync controller for tests: its data folder and sync root below a path with a blank, a
// private settings store, and fakes in place of the notification manager, the request client
// and the folder watcher that record what they were asked. The controller runs on the test
// thread; its three worker threads are real. Its events are recording ones (the event maker
// of tests/sync/events/recordingevents.h and the stand-ins), which record what they are
// given and complete when told.
#pragma once

#include "psyncmanager.h"

#include "blockindex.h"
#include "eventlog.h"
#include "pfilesystemevent.h"
#include "psyncrequests.h"

#include "pignorelist.h"
#include "psyncdatabase.h"
#include "psyncstate.h"

#include "plocalevents.h"
#include "psynceventqueue.h"
#include "puploadevent.h"
#include "pconfirmlocalstateevent.h"
#include "pconfirmstateevent.h"
#include "recordingevents.h"

#include "applicationstate.h"
#include "plog.h"
#include "pnsettings.h"
#include "settings/settingsbackend.h"
#include "appstatefixture.h"
#include "testtmp.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace ctltest {

const QString kUser = QStringLiteral("anna");
const QString kRemoteRoot = QStringLiteral("/anna/Pelto/Sync");

// A time-based (version 1) uuid of the given millisecond; `seq` tells apart ids of one ms.
inline QString uuidAt(qint64 ms, int seq = 0)
{
    const quint64 ticks = quint64(ms) * 10000 + 0x01B21DD213814000ULL + quint64(seq);
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(quint32(ticks & 0xffffffff), 8, 16, QLatin1Char('0'))
        .arg(quint32((ticks >> 32) & 0xffff), 4, 16, QLatin1Char('0'))
        .arg(quint32(((ticks >> 48) & 0x0fff) | 0x1000), 4, 16, QLatin1Char('0'))
        .arg(0x8000 | (seq & 0x3fff), 4, 16, QLatin1Char('0'))
        .arg(QStringLiteral("0a1b2c3d4e5f"));
}

// Notification intervals short enough for a test against the local service.
inline PNote::Intervals quickIntervals()
{
    PNote::Intervals intervals;
    intervals.pingIntervalMs = 2000;
    intervals.pingTimeoutMs = 10000;
    intervals.connectTimeoutMs = 5000;
    intervals.subscribeDeadlineMs = 10000;
    intervals.delayFloorMs = 100;
    intervals.delayStepMs = 200;
    intervals.delayCapMs = 1000;
    intervals.jitterLowMs = -60;
    intervals.jitterHighMs = -30;
    return intervals;
}

// The confirmed uuid of the state that prepare() stores.
inline QString confirmedUuid()
{
    return uuidAt(1400000000000);
}
// The same in the form the events carry and print.
inline QString confirmedText()
{
    return QUuid(confirmedUuid()).toString();
}

// Ids that grow with each call, starting at a fixed moment.
class UuidSource
{
public:
    QString next() { return uuidAt(m_ms += 1000); }
    PeltoCommon::PUuid nextId() { return PeltoCommon::PUuid(next()); }

private:
    qint64 m_ms = 1500000000000;
};

// The notification manager as the controller sees it; the test emits its signals.
class FakeNotes : public PSync::NotificationLink
{
    Q_OBJECT
public:
    QStringList calls;
    QString userAgent;
    PNote::Error answer;
    QList<PNote::Credentials> provided;

    void setUserAgentData(const QString &ua) override { userAgent = ua; }
    PNote::Error start() override
    {
        calls.append(QStringLiteral("start"));
        return answer;
    }
    PNote::Error stop() override
    {
        calls.append(QStringLiteral("stop"));
        return answer;
    }
    PNote::Error pause() override
    {
        calls.append(QStringLiteral("pause"));
        return answer;
    }
    void authenticationProvided(PNote::Credentials credentials) override { provided.append(credentials); }

    void subscribe(const QString &uuid) { emit started(PNote::Subscription(PeltoCommon::PUuid(uuid), QStringLiteral("ALL"))); }
};

// Every slot call, as "name args", in order; the object lives on the request thread.
class CallRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    int count(const QString &call) const { return calls().count(call); }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_calls.clear();
    }

protected:
    void record(const QString &call)
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append(call);
    }

private:
    mutable QMutex m_mutex;
    QStringList m_calls;
};

class FakeRequests : public CallRecorder
{
    Q_OBJECT
public:
signals:
    void gotShares(SharedFolderSet shares, bool succeeded);
    void shareRequestFinished(PSync::PSyncShareRequest request);
    void incompleteCheckRequestcompleted(PSync::PSyncIncompleteFileRequest result);
    void incompleteFileFound(QString remotePath);

public slots:
    void initialize() { record(QStringLiteral("initialize")); }
    void stop() { record(QStringLiteral("stop")); }
    void setBasePaths(const QString &local, const QString &remote) { record(QStringLiteral("setBasePaths %1 %2").arg(local, remote)); }
    void getShares() { record(QStringLiteral("getShares")); }
    void startShare(PSync::PSyncShareRequest request)
    {
        record(QStringLiteral("startShare %1 %2").arg(request.localPath, request.remotePath));
    }
    void ViewPathOnline(const QString &remote) { record(QStringLiteral("ViewPathOnline %1").arg(remote)); }
    void startViewShare(PSync::SharedFolder share) { record(QStringLiteral("startViewShare %1").arg(share.shareId)); }
    void startViewShares() { record(QStringLiteral("startViewShares")); }
    void StartIncompleteCheckRequest() { record(QStringLiteral("StartIncompleteCheckRequest")); }
};

class FakeWatcher : public CallRecorder
{
    Q_OBJECT
signals:
    void new_event(const PFSEvents::PFilesystemEvent &event);
    void root_dismounted(const QString &root);
    void root_remounted(const QString &root);
    void fullscanplease();

public slots:
    void Reset() { record(QStringLiteral("Reset")); }
    void init() { record(QStringLiteral("init")); }
    void add_path(const QString &path) { record(QStringLiteral("add_path ") + path); }
    void remove_path(const QString &path) { record(QStringLiteral("remove_path ") + path); }
};

inline PNSettings *privateSettings()
{
    Platform::setConfigRoot(testTempRoot() + QStringLiteral("/config"));
    PNSettings::resetForTesting();
    return PNSettings::instance();
}

struct Fixture
{
    QTemporaryDir dir{testTempRoot() + QStringLiteral("/sync ctl XXXXXX")};
    FakeNotes *notes = nullptr;
    FakeRequests *requests = nullptr;
    FakeWatcher *watcher = nullptr;
    PSync::PSyncManager::Seams seams;
    QString baseUrl = QStringLiteral("https://127.0.0.1");
    std::unique_ptr<PSync::PSyncManager> controller;
    UuidSource ids;

    QString data() const { return dir.path() + QStringLiteral("/data"); }
    // Below the folder; may hold folders of its own. Set before prepare().
    QString rootName = QStringLiteral("Sync Root");
    QString root() const { return dir.path() + QLatin1Char('/') + rootName; }
    QString path(const QString &relative) const { return root() + QLatin1Char('/') + relative; }
    QString remote(const QString &relative) const { return kRemoteRoot + QLatin1Char('/') + relative; }

    Fixture()
    {
        seams.makeNotifications = [this](const PNote::HostInfo &, const PNote::Credentials &, int) {
            auto fake = std::make_unique<FakeNotes>();
            notes = fake.get();
            return std::unique_ptr<PSync::NotificationLink>(std::move(fake));
        };
        seams.makeRequests = [this](const QString &) -> QObject * { return requests = new FakeRequests; };
        seams.makeWatcher = [this](const QString &) -> QObject * { return watcher = new FakeWatcher; };
        seams.watcherInitDelayMs = 0;
        seams.shellLink.linkFolder = dir.path() + QStringLiteral("/link");
        seams.events = std::make_shared<eventtest::RecordingEventMaker>();
    }

    // The folders, a sync state over the root (Created unless `creating`) and set-up flags.
    bool prepare(bool withState = true, bool creating = false)
    {
        PNSettings *settings = PNSettings::instance();
        settings->setUname(kUser);
        settings->setShouldRelinkSync(false);
        if (!dir.isValid() || !QDir().mkpath(data() + QStringLiteral("/db")) || !QDir().mkpath(root())) {
            qWarning() << "cannot make the folders below" << dir.path();
            return false;
        }
        if (!withState) {
            settings->setSyncSetupCompleted(false);
            return true;
        }
        PDao::PSyncDatabase db;
        db.setDataFolder(data());
        PSync::PSyncState state = PSync::PSyncState::create(QStringLiteral("state-1"), root(), kRemoteRoot);
        if (!creating)
            state.setStatus(PSync::SyncStateCreated);
        state.setConfirmedUuid(PeltoCommon::PUuid(confirmedUuid()));
        if (!db.open() || !db.insertState(state)) {
            qWarning("cannot store the sync state");
            return false;
        }
        db.close();
        // After the database: making its file marks the set-up as not done.
        settings->setSyncSetupCompleted(true);
        return true;
    }

    // Made and initialised; false with a warning when the initialisation failed.
    bool start()
    {
        controller = std::make_unique<PSync::PSyncManager>(baseUrl, data(), seams);
        Pelto::InitError error;
        controller->initialize(&error);
        if (error.failed) {
            qWarning() << "initialize:" << error.message;
            return false;
        }
        return true;
    }

    PSync::PSyncEventQueue *queue() const { return controller->eventQueue(); }

    // The running event (marked "running ") and the waiting ones, by their descriptions.
    QStringList events() const
    {
        QStringList list;
        if (PSync::PAbstractEvent *current = queue()->currentEvent())
            list.append(QStringLiteral("running ") + current->description());
        for (PSync::PAbstractEvent *event : queue()->queuedEvents())
            list.append(event->description());
        return list;
    }

    // Runs the controller through start-up to a live subscription, as the program does.
    bool subscribe(const QString &uuid)
    {
        controller->pnote_connected_slot();
        controller->startRunning();
        controller->gotShares(SharedFolderSet(), true);
        notes->subscribe(uuid);
        return controller->isSubscriptionConfirmed();
    }

    // Finishes the running recording event with the outcome and waits for the controller's
    // answer to its completion.
    bool finishRunning(bool succeeded)
    {
        QSignalSpy finished(queue(), &PSync::PSyncEventQueue::eventFinished);
        if (!eventtest::finishEvent(queue()->currentEvent(), succeeded))
            return false;
        if (!finished.wait(5000))
            return false;
        // The controller's slot is queued behind the signal.
        QCoreApplication::processEvents();
        return true;
    }

    // The request client answers the running incomplete-file check: nothing incomplete.
    bool answerCheck()
    {
        if (!queue()->currentEvent() || queue()->currentEvent()->type() != PSync::PAbstractEvent::IncompleteCheck) {
            qWarning("no incomplete-file check runs");
            return false;
        }
        // The check asked the client first; its answer may only follow that question.
        if (!QTest::qWaitFor([this] { return requests->count(QStringLiteral("StartIncompleteCheckRequest")) > 0; }, 5000))
            return false;
        QSignalSpy finished(queue(), &PSync::PSyncEventQueue::eventFinished);
        FakeRequests *client = requests;
        QMetaObject::invokeMethod(client, [client] {
            PSync::PSyncIncompleteFileRequest result;
            result.succeeded = true;
            emit client->incompleteCheckRequestcompleted(result);
        });
        if (!finished.wait(5000))
            return false;
        QCoreApplication::processEvents();
        return true;
    }

    // Start-up to an idle engine after the first subscription at the confirmed uuid: the
    // incomplete-file check and the confirm it leads to have run.
    bool reachIdle()
    {
        if (!subscribe(confirmedUuid()) || !answerCheck() || !finishRunning(true))
            return false;
        return events().isEmpty();
    }

    PSync::PSyncState *state() const { return controller->database()->currentState(); }
};

// An account record: valid (a user name) and full or not.
inline Pelto::AccountInfo account(bool full, bool valid = true)
{
    Pelto::AccountInfo info;
    if (valid)
        info.setUserName(kUser);
    info.setCapacity(1000);
    info.setUsage(full ? 1000 : 10);
    return info;
}

// A notification as the library makes it.
inline PNote::PNotification pathEvent(PNote::SubEventType type, const QString &uuid, const QString &path,
                                      const QString &path2 = QString(), const QString &actor = kUser)
{
    return PNote::PNotification(PNote::PathEvent, type, PeltoCommon::PUuid(uuid), kUser, actor, path, path2);
}

inline PNote::PNotification metaEvent(const QString &subType, const QString &uuid, const QString &path,
                                      const QString &actor, const QVariantMap &extra = {})
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("uuid"), uuid);
    data.insert(QStringLiteral("FROM"), path);
    return PNote::PNotification(QVariantMap{{QStringLiteral("U"), kUser},
                                            {QStringLiteral("A"), actor},
                                            {QStringLiteral("T"), QStringLiteral("META")},
                                            {QStringLiteral("ST"), subType},
                                            {QStringLiteral("TS"), QString::number(QDateTime::currentMSecsSinceEpoch())},
                                            {QStringLiteral("D"), data}});
}

// The captured lines that hold the text.
inline int linesWith(const plog::Capture &log, const QString &text)
{
    int n = 0;
    for (const QString &line : log.lines())
        n += line.contains(text) ? 1 : 0;
    return n;
}

inline bool writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}
