#include "setupsyncaction.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace {
QMutex s_mutex;
QString s_lastLocal;
QString s_lastRemote;
}

SetupSyncAction::SetupSyncAction(const QString &localPath, const QString &remotePath, QObject *parent)
    : QObject(parent)
    , m_remotePath(remotePath)
{
    QString path = QDir::fromNativeSeparators(localPath);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QFileInfo info(path);
    if (info.exists())
        path = info.canonicalFilePath();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_localPath = path;
}

QString SetupSyncAction::lastStartedLocalPath()
{
    QMutexLocker lock(&s_mutex);
    return s_lastLocal;
}

QString SetupSyncAction::lastStartedRemotePath()
{
    QMutexLocker lock(&s_mutex);
    return s_lastRemote;
}

void SetupSyncAction::start()
{
    {
        QMutexLocker lock(&s_mutex);
        s_lastLocal = m_localPath;
        s_lastRemote = m_remotePath;
    }
    if (!m_controller) {
        emit completed(false);
        return;
    }
    connect(m_controller, SIGNAL(setupCompleted()), this, SLOT(setupDone()));
    QMetaObject::invokeMethod(m_controller, "setupSyncRequested", Qt::QueuedConnection,
                              Q_ARG(QString, m_localPath), Q_ARG(QString, m_remotePath));
}

void SetupSyncAction::setupDone()
{
    emit completed(true);
}
