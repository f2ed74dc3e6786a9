// Adding a folder to the backup: checks the chosen folder against the existing backup
// folders and the machine, derives the backup folder's name from its path, registers it on
// the service with one create request and writes its row into the backup database.
//
//   constructor: canonical path, validation ──▶ code (10 when the folder may be added)
//   startNetwork(): request started, row written ──▶ code 10, 7 or 8
//   finishedNetwork(): the reply's outcome ──▶ code 10, 7, 8 or 12, finished(); after 7 or 12
//   the row is removed again
//
// Lives on the GUI thread; its creator (the backup-folder list, the setup wizard) owns it,
// reads code() after construction, calls startNetwork() when it is Success and isReady(),
// and deletes it (deferred) once done with finished(). The request object lives from
// startNetwork() until finishedNetwork().
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QNetworkAccessManager;
class netCreateMountpoint;

// The folder in the form the backup keeps: a symbolic link's target in place of the link,
// and no trailing "/" (so "/" becomes the empty text).
QString canonicalFolderPath(const QString &path);
// The backup folder name for the path: its last component, the drive letter of a drive
// ("D:"), with 1, 2, ... appended while it equals an existing name (either without regard
// to case); empty when the path is already a backup folder or the name is reserved.
QString mountpointNameFromPath(const QString &path, const QStringList &existingPaths,
                               const QStringList &existingNames);
// The existing backup folder that the path would lie in, be, or contain (compared with
// letter case); empty when none.
QString conflictingMountpointPath(const QString &path, const QStringList &existingPaths);

// The active path exclusion that the folder is, or lies in (cleaned); empty when none.
QString excludingFolderRule(const QString &path);

class createMountpointEvent : public QObject
{
    Q_OBJECT

public:
    enum createError {
        HiddenParent = 0,
        PathConflict = 1,
        NameConflict = 2,
        SecondNetworkDevice = 3,
        ReadOnlyDrive = 4,
        NetworkFailed = 7,
        DatabaseFailed = 8,
        NameTooLong = 9,
        Success = 10,
        Paused = 11,
        InvalidCsid = 12,
        AccountFull = 14,
        SetupIncomplete = 15,
        ExcludedFolder = 16,
    };
    Q_ENUM(createError)

    // A name of this many characters or more is refused.
    static constexpr int kMaxNameLength = 64;
    // Between two finished() signals of restartDelayedReturn.
    static constexpr int kDelayedReturnMs = 1000;

    createMountpointEvent(const QString &path, bool hasNetworkFolder, const QString &shareHost,
                          const QStringList &existingPaths, const QStringList &existingNames,
                          QObject *parent = nullptr);
    ~createMountpointEvent() override;

    QString path() const { return m_path; }
    QString name() const { return m_name; }
    qint64 id() const { return m_id; }
    bool isReady() const { return m_isReady; }
    bool isNetwork() const { return m_isNetwork; }
    QString shareHost() const { return m_shareHost; }
    createError code() const { return m_code; }
    QString message() const { return m_message; }

    // Before startNetwork(): the create request goes through `manager`, which the caller keeps
    // alive until finished() (several creations in a row then share one connection). Unset,
    // the request has a manager of its own.
    void setNetworkAccessManager(QNetworkAccessManager *manager) { m_manager = manager; }

    // One more finished() a second from now.
    virtual void restartDelayedReturn();

signals:
    void finished();
    void restoring(QString name);
    // Declared for the callers' connections; never emitted.
    void timeout();

public slots:
    virtual void startNetwork();
    void finishedNetwork();
    void delayedReturnTimeout();

protected:
    // For stand-ins of the service in tests: the outcome a request would leave.
    void setOutcome(createError code, const QString &message, qint64 id);

private:
    void validate();
    bool fail(createError code, const QString &message);
    // Removes the row written by startNetwork() after the service refused the folder.
    void forgetRow();

    QString m_path;
    QString m_name;
    qint64 m_id = -1;
    bool m_isNetwork = false;
    bool m_isReady = false;
    QStringList m_existingPaths;
    QStringList m_existingNames;
    createError m_code = Success;
    QString m_message;
    netCreateMountpoint *m_request = nullptr;
    QNetworkAccessManager *m_manager = nullptr;
    bool m_hasNetworkFolder = false;
    QString m_shareHost;
    QTimer m_delayedReturn;
};
