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

    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
};

}

Q_DECLARE_METATYPE(PSync::SelectiveFilterState)
