/*
 * Carries one folder set-up from request to a single result. start() listens to the controller,
 * queues the request and arms the timer; after that either setupCompleted or confirmTimedOut leads
 * to finish, and m_done makes whichever comes second do nothing. The last started paths are shared
 * by the whole process and guarded by a mutex; the rest belongs to the action.
 */
#include "setupsyncaction.h"

#include "psyncmanager.h"
#include "syncfilesystem.h"

#include "pathnamechecks.h"
#include "pndao.h"
#include "pnsettings.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "plog.h"
#include "syncfs/syncfolderplatform.h"

#include <QDir>
#include <QMutex>

namespace {

// Guards the two strings below, so that they can be read from another thread; the readers return
// copies made under the lock.
QMutex s_lastMutex;
QString s_lastLocal;
QString s_lastRemote;

// One trailing "/" goes; the root stays the root.
QString withoutTrailingSlash(QString path)
{
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

}

plog::Logger *SetupSyncAction::log()
{
    static plog::Logger *const logger = plog::logger("SetupSyncAction");
    return logger;
}

SetupSyncAction::SetupSyncAction(const QString &localFolder, const QString &remotePath, QObject *parent)
    : QObject(parent)
    , m_remotePath(remotePath)
    , m_controller(PSync::PSyncManager::instance())
{
    QString path = QDir::fromNativeSeparators(localFolder);
    // Corrected before the path is stored, so the controller and the settings both get the
    // spelling found on disk.
    if (!isPathCaseCorrect(path)) {
        const QString corrected = actualPathCase(path);
        log()->trace("Correcting case of path %1  >> %2", path, corrected);
        path = corrected;
    }
    m_localFolder = withoutTrailingSlash(path);

    m_timeout.setSingleShot(true);
    m_timeout.setInterval(kConfirmTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, &SetupSyncAction::confirmTimedOut);
}

QString SetupSyncAction::errorString() const
{
    return QStringLiteral("Errorr?!?!");
}

QString SetupSyncAction::lastStartedLocalPath()
{
    QMutexLocker lock(&s_lastMutex);
    return s_lastLocal;
}

QString SetupSyncAction::lastStartedRemotePath()
{
    QMutexLocker lock(&s_lastMutex);
    return s_lastRemote;
}

void SetupSyncAction::start()
{
    {
        QMutexLocker lock(&s_lastMutex);
        s_lastLocal = m_localFolder;
        s_lastRemote = m_remotePath;
    }
    // Once started or finished, an action sends no further request; an existing connection marks
    // it as started.
    if (m_done || m_confirmation)
        return;
    // Connected before the request goes, so that an answer sent at once is not lost.
    if (m_controller && m_controller->metaObject()->indexOfSignal("setupCompleted()") >= 0)
        m_confirmation = connect(m_controller, SIGNAL(setupCompleted()), this, SLOT(setupCompleted()));
    if (!m_confirmation) {
        log()->error("No sync controller to set up %1", m_localFolder);
        // Queued, so that completed never fires from inside start(). With this as context, the
        // call is dropped if the action is deleted first.
        QMetaObject::invokeMethod(this, [this] { finish(false); }, Qt::QueuedConnection);
        return;
    }
    log()->trace("Starting sync setup");
    if (!QMetaObject::invokeMethod(m_controller, "setupSyncRequested", Qt::QueuedConnection,
                                   Q_ARG(QString, m_localFolder), Q_ARG(QString, m_remotePath))) {
        log()->error("The sync controller takes no set-up request");
        QMetaObject::invokeMethod(this, [this] { finish(false); }, Qt::QueuedConnection);
        return;
    }
    m_timeout.start();
}

void SetupSyncAction::setupCompleted()
{
    if (m_done)
        return;
    m_timeout.stop();
    log()->trace("Completed sync setup");
    // The location is stored only on confirmation, so a failed set-up leaves the previous one in
    // place.
    PNSettings::instance()->setSyncFolderLocation(m_localFolder);

    // The file manager's side bar stands in for the Explorer favourites.
    Platform::SyncFolderPlatform &platform = Platform::SyncFolderPlatform::current();
    if (!platform.addFavouriteLink(m_localFolder, wl_tovena::instance()->syncFolderName()))
        log()->error("Could not create favourite folder");

    const QString icon = platform.programFolder() + QStringLiteral("/icon.ico");
    if (writeFolderIconSetting(QDir::toNativeSeparators(m_localFolder), icon))
        log()->trace("Set custom icon! %1", icon);
    else
        log()->error("Failed to set custom icon");
    finish(true);
}

void SetupSyncAction::confirmTimedOut()
{
    if (m_done)
        return;
    log()->error("The sync controller did not confirm the set-up of %1 within %2 ms", m_localFolder,
                 m_timeout.interval());
    finish(false);
}

void SetupSyncAction::finish(bool ok)
{
    if (m_done)
        return;
    // Set before the signal, so a confirmation already queued when the time-out fires is turned
    // away and completed cannot repeat.
    m_done = true;
    m_timeout.stop();
    // A later confirmation (the controller sends another once its subscription is made)
    // belongs to no action.
    disconnect(m_confirmation);
    emit completed(ok);
}

bool SetupSyncAction::isValidLocation(const QString &location)
{
    const QString path = withoutTrailingSlash(location);
    // A folder the chooser would make is judged by the folder that will hold it.
    QString judged = path;
    const QString product = wl_tovena::instance()->productName();
    // With product name "Foo", a missing "/home/ann/Foo" is judged by "/home/ann". Only the drive
    // check uses this folder; the mount point and root checks take the path itself.
    if (!pathExists(path) && path.endsWith(product))
        judged = path.left(path.lastIndexOf(QLatin1Char('/')));
    // A missing "/Foo" leaves nothing before its slash, so the root is judged.
    if (judged.isEmpty())
        judged = QStringLiteral("/");

    // The setting waives the drive check alone; the checks below still apply.
    if (PNSettings::instance()->allowExternalSyncDrive()) {
        log()->trace("Defering internal drive requirement");
    } else if (!isLocalFixedDrive(judged)) {
        log()->error("Location is not on internal drive");
        return false;
    }
    if (PNDAO::conflictsWithMountpoint(path)) {
        log()->error("Location is in conflict with a mountpoint");
        return false;
    }
    if (isRootPath(path)) {
        log()->trace("Location is the root");
        return false;
    }
    return true;
}
