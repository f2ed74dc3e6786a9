// Adding the folders chosen on the setup wizard's backup-folder page as backup folders, one
// after another, after the default exclusions have been stored.
//
//   start() ─> AddExcludes() ─> AddNextFolder() ─> the folder's createMountpointEvent
//                                   ▲                 │ refused by its local checks: skipped
//                                   │                 │ startNetwork() ... finished()
//                                   └──── added ── CompletedFolder() ── refused ─> finished(false)
//   AddNextFolder() with nothing left to add ─> finished(true)
//
// A folder that the service or the database refuses ends the action; those added before it
// stay added. finished(bool) comes exactly once, always by a queued call, after the slot that
// decided it has returned.
//
// Made by the wizard without parent on the GUI thread, started once by a queued call of
// start(); the wizard deletes it after finished(). The events it makes are its own: each is
// deleted (deferred) once its outcome is read. Their create requests share one network
// access manager of the action's.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QNetworkAccessManager;
class createMountpointEvent;

namespace plog {
class Logger;
}

// One default backup folder the wizard offers: its number from 1 (the id of its check box),
// the label shown and its path.
struct DefaultFolder
{
    int id = 0;
    QString name;
    QString path;
};

// The standard user folders in their table's order, numbered 1, 2, 3 ... over every entry;
// those that do not exist are dropped afterwards, so the numbers of the others keep gaps.
QList<DefaultFolder> defaultBackupFolders();
// The paths the wizard excludes from backup: empty in this build.
QStringList defaultExclusionPaths();

class AddFoldersAction : public QObject
{
    Q_OBJECT

public:
    // What makes the add-folder operation of one folder (tests script the service's part).
    // Unset, a createMountpointEvent.
    using EventFactory = std::function<createMountpointEvent *(
        const QString &path, bool networkFolderExists, const QString &shareHost, const QStringList &existingPaths,
        const QStringList &existingNames)>;

    // Folders and exclusion paths that do not exist are dropped here, with a warning.
    AddFoldersAction(const QList<DefaultFolder> &folders, const QStringList &exclusionPaths, QObject *parent = nullptr);
    ~AddFoldersAction() override;

    void setEventFactory(EventFactory factory) { m_makeEvent = std::move(factory); }

    // The folders still to add.
    QStringList folders() const { return m_addQueue; }
    // The refused folder's error text; empty until one is refused.
    QString errorText() const { return m_errorText; }
    // The backup folders this action has made so far.
    QStringList addedPaths() const { return m_addedPaths; }
    QStringList addedNames() const { return m_addedNames; }

signals:
    void finished(bool success);

public slots:
    void start();
    void AddNextFolder();
    void CompletedFolder();
    void AddExcludes();
    void CompletedBoth();

private:
    static plog::Logger *log();
    // The one emission of finished(), queued.
    void finishLater(bool success);

    QStringList m_addQueue;
    QStringList m_addedPaths;
    QStringList m_addedNames;
    QString m_currentPath;
    QStringList m_excludeQueue;
    QString m_errorText;
    bool m_result = false;
    bool m_finished = false;
    QPointer<createMountpointEvent> m_event;
    // Shared by the creations, which so go over one connection to the service.
    QNetworkAccessManager *m_network = nullptr;
    EventFactory m_makeEvent;
};
