#include "singleinstance.h"

#include "sysinfo/privatefolders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A message is one line of UTF-8; anything longer is not ours.
constexpr qint64 kMaxMessageBytes = 4096;

bool isPrivateFolder(const QString &path)
{
    struct stat info;
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Folders of this user's own, in the order tried when the runtime folder will not do. Both
// starts of the program walk the same list, so they meet in the same folder.
QStringList fallbackFolders()
{
    return {QDir::tempPath() + QStringLiteral("/runtime-%1").arg(::getuid()),
            QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/runtime")};
}

QString firstPrivateFolder()
{
    for (const QString &candidate : fallbackFolders()) {
        if (Platform::ensurePrivateFolder(candidate))
            return candidate;
    }
    return {};
}

}

SingleInstance::SingleInstance(const QString &key, const QString &folder, QObject *parent)
    : QObject(parent)
    , m_key(key)
    , m_folder(folder)
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::defaultFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return runtime;
    return firstPrivateFolder();
}

QString SingleInstance::folder()
{
    if (m_folderChecked)
        return m_folder;
    m_folderChecked = true;
    if (m_folder.isEmpty()) {
        m_folder = defaultFolder();
    } else {
        QDir().mkpath(m_folder);
        if (!isPrivateFolder(m_folder))
            m_folder = firstPrivateFolder();
    }
    return m_folder;
}

bool SingleInstance::isPrimary()
{
    if (m_primary >= 0)
        return m_primary == 1;
    if (folder().isEmpty()) {
        // No folder of this user's own could be had at all: run, but say why no second
        // start will find this one.
        qWarning("No private folder for the single-instance lock");
        m_primary = 1;
        return true;
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Only a live holder counts: a lock left by a crashed run is taken over.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_primary = 0;
        return false;
    }
    ::chmod(QFile::encodeName(lockPath()).constData(), S_IRUSR | S_IWUSR);
    m_primary = 1;
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    m_server->listen(socketPath());
    return true;
}

bool SingleInstance::sendMessage(const QString &message, int timeoutMs)
{
    // One limit for the whole hand-over, not one per step.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(message.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    // The line is in the socket's buffer now; the running instance reads it when it can.
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessageBytes)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxMessageBytes).trimmed();
            socket->disconnectFromServer();
            emit messageReceived(QString::fromUtf8(line));
        });
    }
}
