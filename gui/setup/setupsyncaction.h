// Turning a chosen local folder into the sync folder: the folder and its remote path go to
// the sync controller, and once it confirms, the location is stored in the settings, the
// folder is put into the file manager's side bar and given its icon. Beside it, the check
// that the setup wizards' folder choosers run before they take a folder.
//
//   start() ──queued setupSyncRequested(local, remote)──> sync controller (its thread)
//   setupCompleted() <──queued───────────────────────── controller's setupCompleted()
//     ├─ settings: sync/local/location
//     ├─ favourite (bookmark), folder icon: failures are logged, the set-up still succeeds
//     └─ completed(true)
//   no confirmation within the time-out (30 s) ──> completed(false)
//
// The controller stays silent when it cannot record the sync state, or when the sync set-up
// is already marked complete with no relink pending; the time-out hands the wizard its Next
// button back then. completed() comes exactly once.
//
// Made without parent on the GUI thread by the first-run wizard (with the folder chosen) and
// by the controller for a relink of the stored folder; the receiver of completed(bool)
// deletes it (deleteLater on the sender).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace plog {
class Logger;
}

class SetupSyncAction : public QObject
{
    Q_OBJECT

public:
    // How long the controller has to confirm the set-up.
    static constexpr int kConfirmTimeoutMs = 30000;

    // The local folder: separators made "/", its letter case as on disk, one trailing "/"
    // removed. The remote path ("/<user>/Pelto/Sync") is kept as given.
    SetupSyncAction(const QString &localFolder, const QString &remotePath, QObject *parent = nullptr);

    // The sync controller that carries out the set-up; the process's sync controller
    // (PSync::PSyncManager::instance()) unless set. Needs the slot
    // setupSyncRequested(QString,QString) and the signal setupCompleted().
    void setSyncController(QObject *controller) { m_controller = controller; }
    void setConfirmTimeout(int ms) { m_timeout.setInterval(ms); }

    QString localPath() const { return m_localFolder; }
    QString remotePath() const { return m_remotePath; }
    // What the wizard logs of a failed set-up.
    QString errorString() const;

    // The folder and remote path of the latest action started in this process.
    static QString lastStartedLocalPath();
    static QString lastStartedRemotePath();

    // Whether the folder choosers may take `path` ("/" separators) as the sync folder: on a
    // local fixed disk (unless the hidden setting allows other drives; a path not yet made
    // that ends with the product name is judged by the folder that will hold it), neither a
    // backup folder nor above one, and no drive root.
    static bool isValidLocation(const QString &path);

signals:
    void completed(bool ok);

public slots:
    void start();
    void setupCompleted();

private slots:
    void confirmTimedOut();

private:
    static plog::Logger *log();
    // The one emission of completed().
    void finish(bool ok);

    QString m_localFolder;
    QString m_remotePath;
    QPointer<QObject> m_controller;
    QMetaObject::Connection m_confirmation;
    QTimer m_timeout;
    bool m_done = false;
};
