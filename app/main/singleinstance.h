// One running program per user. The first start holds a lock file and listens on a local
// socket in a folder only the user can enter; a later start finds the lock held, hands its
// message to the running one over the socket and leaves. When the chosen folder is not
// private (another user could plant a socket there), both starts fall back to the same
// private folder of this user's own, so the guard always holds its lock.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // `key` names the program; `folder` is where the lock and the socket live (by default
    // the user's runtime folder).
    explicit SingleInstance(const QString &key, const QString &folder = QString(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this object holds the lock (and listens); false when another one runs.
    bool isPrimary();
    // Sends `message` to the running instance, waiting at most `timeoutMs` in all.
    bool sendMessage(const QString &message, int timeoutMs);

    // The folder in use: the one given, or the private fallback when that one is not private.
    QString folder();
    QString socketPath() { return folder() + QLatin1Char('/') + m_key + QStringLiteral(".sock"); }
    QString lockPath() { return folder() + QLatin1Char('/') + m_key + QStringLiteral(".lock"); }

    // The user's runtime folder when it is private, else a private folder of the user's own
    // (made 0700 when missing; an existing one must belong to the user and be 0700).
    static QString defaultFolder();

signals:
    void messageReceived(const QString &message);

private:
    void acceptConnection();

    QString m_key;
    QString m_folder;
    bool m_folderChecked = false;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    int m_primary = -1; // not yet decided
};
