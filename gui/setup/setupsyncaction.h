// A one-shot relink of the sync folder to its remote path through the sync controller.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class SetupSyncAction : public QObject
{
    Q_OBJECT

public:
    // Backslashes become slashes, the letter case follows the existing folder, and a
    // trailing slash goes.
    SetupSyncAction(const QString &localPath, const QString &remotePath, QObject *parent = nullptr);

    // The sync controller that carries out the set-up; its setupCompleted() ends the action.
    void setSyncController(QObject *controller) { m_controller = controller; }

    QString localPath() const { return m_localPath; }
    QString remotePath() const { return m_remotePath; }

    // Most recent action started in this process, for diagnostics.
    static QString lastStartedLocalPath();
    static QString lastStartedRemotePath();

public slots:
    void start();

signals:
    void completed(bool ok);

private slots:
    void setupDone();

private:
    QString m_localPath;
    QString m_remotePath;
    QPointer<QObject> m_controller;
};
