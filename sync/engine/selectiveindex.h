// The registry of remote folders and files that cannot exist in the sync folder on this
// computer (a character the file system refuses, a reserved device name, a black-listed
// name). The sync engine leaves them alone; the tray tells the user how many there are.
#pragma once

#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QStringList>

namespace PSync {

struct SelectiveFilterState
{
    QStringList folders;
    QStringList files;

    bool isEmpty() const { return folders.isEmpty() && files.isEmpty(); }
};

class SelectiveIndex : public QObject
{
    Q_OBJECT

public:
    // Created on first call; never destroyed while the program runs.
    static SelectiveIndex *instance();

    // Any thread, under the index's mutex.
    static void addFolder(const QString &path);
    static void addFolderChecked(const QString &path);
    static void removeFolder(const QString &path);

    // The path or one of its parents is held.
    static bool isListed(const QString &path);
    static SelectiveFilterState state();

    // While one lives (on any thread), changes are announced once, when the last ends,
    // instead of once each: a listing with thousands of such names sends one state.
    class Batch
    {
    public:
        Batch();
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
    };

signals:
    void StateChanged(PSync::SelectiveFilterState state);

private:
    enum Kind { Folder, File };
    struct Entry
    {
        QString path;
        Kind kind;
    };

    SelectiveIndex();
    // Under the mutex.
    bool coversLocked(const QString &path) const;
    SelectiveFilterState stateLocked() const;
    void insertLocked(const QString &path, Kind kind);
    void changedLocked();

    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
    // The entries' paths case-folded, with how many entries fold to each: a path's held
    // parents are found by looking its own parents up, not by a walk over all entries.
    QHash<QString, int> m_folded;
    // The entries in the order they came, kept as they change: announcing a state
    // copies no list.
    SelectiveFilterState m_state;
    int m_batches = 0;
    bool m_changedInBatch = false;
};

}

Q_DECLARE_METATYPE(PSync::SelectiveFilterState)
