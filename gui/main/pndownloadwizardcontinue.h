// The restore step of the remote browser, laid over the main window: it turns the rows the
// user selected into download records, lets the download listing parser expand the selected
// folders on a thread of its own, asks where to put the restore, checks the free space there
// and, on "Start download", commits the prepared queue to the download queue with the chosen
// folder as base path. Cancel (or Escape) commits nothing and drops what was staged.
//
//   constructor -> setMountPointList -> [forceIntermediatePath] -> prepareDownload -> show
//   prepareDownload: records of file and revision rows, change-log requests of the others
//                    -> parser on its thread: parseProgress ... completedParsing
//   Start: committedQueue(files, bytes), commitToQueue(queue id, folder), closedByUser()
//   Cancel: closedByUser() (stops the parser), dropQueue(queue id) once the id is known
//
// A child widget of the main window on the GUI thread; the opener deletes it after
// closedByUser() (Cancel deletes itself later too). The parser and its thread are not owned:
// the parser deletes itself when its work ends, which ends and releases the thread; the
// wizard never touches the parser after posting its start.
#pragma once

#include "pdlq.h"

#include <QModelIndex>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractItemModel;
class QThread;
class QTimer;

namespace Ui {
class pnDownloadWizardContinue;
}

class pnDownloadWizardContinue : public QWidget
{
    Q_OBJECT

public:
    // The intervals and the bound of the free-space checks; tests shorten them.
    struct Timing
    {
        // After the last keystroke in the location.
        int typingDelayMs = 1000;
        // A location that cannot take the download is looked at again...
        int recheckMs = 250;
        // ...until this many checks have run since it was last edited.
        int maxChecks = 20;
        // Until the opener has handed over the backup folders.
        int backupFoldersWaitMs = 10;
        // One step of the dots while the listing is prepared.
        int animationMs = 200;
    };

    // What the wizard asks of the system and the download queue; by default freeSpaceGb and
    // the download queue's static post functions.
    struct Services
    {
        std::function<float(const QString &path)> freeSpaceGb;
        std::function<bool(const QString &queueId, const QString &basePath)> commitToQueue;
        std::function<bool(const QString &queueId)> dropQueue;
        Timing timing;
    };
    static Services defaultServices();

    // What a selection of the tree becomes: a user download record of each file and revision
    // row, a change-log request ("/" + path) of each other row, and whether deleted files are
    // to be kept (an item lies in the Trash). The ".." entry and indexes of another model are
    // left out; a row selected in several columns counts once.
    struct Preparation
    {
        QList<PDLq> records;
        QStringList folders;
        bool includeDeleted = false;
    };
    static Preparation prepare(const QAbstractItemModel *model, const QModelIndexList &selection);

    // `model` is the tree model whose indexes `selection` holds (not owned); width and height
    // are the main window's, which the wizard covers.
    pnDownloadWizardContinue(QAbstractItemModel *model, const QModelIndexList &selection, int width, int height,
                             QWidget *parent, const Services &services = defaultServices());
    ~pnDownloadWizardContinue() override;

    // The local paths of the backup folders; the start waits for them.
    void setMountPointList(const QStringList &paths);
    void setBackupFolderPaths(const QStringList &paths) { setMountPointList(paths); }
    // Builds the records and starts the listing parser; once.
    void prepareDownload();
    void prepareSelection() { prepareDownload(); }

    // What the opener handed over: the backup folders' paths, and the sub-folder the restore
    // goes into (empty: none).
    QStringList backupFolderPaths() const { return m_backupFolders; }
    QString intermediatePath() const { return m_forceIntermediate ? m_intermediateName : QString(); }
    bool isReady() const { return m_ready; }
    QString queueId() const { return m_queueId; }
    qint64 totalFiles() const { return m_totalFiles; }
    qint64 totalBytes() const { return m_totalBytes; }
    float freeGb() const { return m_freeGb; }
    // The parser's thread while it runs; null once it has ended.
    QThread *parserThread() const { return m_parserThread; }

public slots:
    // Restores into a sub-folder of that name below the chosen location.
    void forceIntermediatePath(const QString &name);

    void on_startDownloadButton_clicked();
    void on_cancelButton_clicked();
    void on_choseLocationChangeButton_clicked();
    void on_choseLocationUri_textEdited(const QString &text);
    void on_choseLocationUri_editingFinished();
    void on_checkBox_clicked(bool) {}

    void startDelayedUpdateOfSpace();
    void triggerDelayedUpdateOfSpace();
    void updateFromParser(qint64 files, qint64 bytes);
    void parseCompleted(bool failed, const QString &queueId, qint64 files, qint64 bytes);
    void startPrepareText();
    void animateStatusText();
    void endPrepareText();
    void startGetChangeLogForPath(const QStringList &) {}

signals:
    void committedQueue(qint64 files, qint64 bytes);
    void closedByUser();

private:
    enum SpaceIcon { NoIcon = 0, CheckIcon = 1, ErrorIcon = 2 };

    void updateStartButton();
    void setSpaceIcon(int icon);
    void scheduleRecheck(int ms);
    QString commitPath() const;

    Services m_services;

    bool m_forceIntermediate = false;
    QString m_intermediateName;
    int m_spaceRetries = 0;
    QTimer *m_spaceTimer = nullptr;
    QTimer *m_animationTimer = nullptr;
    int m_animationStep = 0;
    std::unique_ptr<Ui::pnDownloadWizardContinue> m_ui;
    QAbstractItemModel *m_model = nullptr;
    QModelIndexList m_selection;
    bool m_ready = false;
    bool m_locationOk = false;
    bool m_backupFoldersKnown = false;
    QStringList m_backupFolders;
    qint64 m_totalBytes = 0;
    qint64 m_totalFiles = 0;
    float m_freeGb = 0;
    QString m_queueId;
    QPointer<QThread> m_parserThread;

    // One pending automatic re-check of the space, so that checks never pile up.
    QTimer *m_recheckTimer = nullptr;
    // The selected folders and whether files were selected: a folder's change log places its
    // files below a folder of its own name already.
    QStringList m_folders;
    bool m_hasFileRecords = false;
    bool m_prepared = false;
    // Start or Cancel happened; what the parser reports later only has its staging dropped.
    bool m_committed = false;
    bool m_cancelled = false;
    bool m_dropped = false;
    QMetaObject::Connection m_stopParser;
};
