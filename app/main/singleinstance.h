// One running program per user. The first start holds a lock file and listens on a local
// socket in a folder only the user can enter; a later start finds the lock held, hands its
// message to the running one over the socket and leaves.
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
    // a private per-user runtime folder).
    explicit SingleInstance(const QString &key, const QString &folder = QString(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this object holds the lock (and listens); false when another one runs.
    bool isPrimary();
    // Sends `message` to the running instance, waiting at most `timeoutMs`.
    bool sendMessage(const QString &message, int timeoutMs);

    QString socketPath() const { return m_folder + QLatin1Char('/') + m_key + QStringLiteral(".sock"); }
    QString lockPath() const { return m_folder + QLatin1Char('/') + m_key + QStringLiteral(".lock"); }

    // The user's private runtime folder, created with mode 0700 when missing.
    static QString defaultFolder();

signals:
    void messageReceived(const QString &message);

private:
    void acceptConnection();

    QString m_key;
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    int m_primary = -1; // not yet decided
};
