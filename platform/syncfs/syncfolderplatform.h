// What the sync folder's file functions ask of the operating system: hidden and system
// items, the owner's write bit, the trash, the on-disk spelling of a path, file times, the
// file manager's refresh notice, custom folder icons, the user's Links folder and the file
// manager's bookmarks (its favourites side bar).
//
// The Linux platform answers from the file system itself: an item is hidden when its name
// starts with "."; "system" items are those that are neither a regular file, a folder nor a
// symbolic link (FIFOs, sockets, devices), which are never synchronised; deleting means the
// freedesktop.org trash (QFile::moveToTrash). Tests install a fake (fakesyncfolderplatform.h).
//
// Every call may come from any thread (sync, watcher, downloader, engine); implementations
// keep no state that needs a lock, except the fake, which records under its own mutex.
#pragma once

#include <QString>

namespace Platform {

class SyncFolderPlatform
{
public:
    virtual ~SyncFolderPlatform();

    // Hidden items: a dot-name; a path that does not exist also counts as hidden.
    virtual bool isHidden(const QString &path) const;
    // Makes the item hidden or visible. Only the name can hide an item here, so the answer
    // is true when the name already says what is asked, false otherwise.
    virtual bool setHidden(const QString &path, bool hidden);
    // Neither a regular file, a folder nor a symbolic link (a FIFO, a socket, a device).
    virtual bool isSystem(const QString &path) const;
    // The owner lacks the write bit.
    virtual bool isReadOnly(const QString &path) const;
    // Gives the owner the write bit; true when it is set afterwards.
    virtual bool clearReadOnly(const QString &path);
    // Moves the item into the trash; false (the item stays) when that is not possible. The
    // item is never unlinked instead.
    virtual bool moveToTrash(const QString &path);
    // The path spelled as the file system keeps it. Case-sensitive file systems keep what
    // they are given.
    virtual QString actualPathCase(const QString &path) const;
    // Sets the last-modified time (seconds since 1970, 64 bits) and keeps the access time.
    virtual bool setModifiedTime(const QString &path, qint64 seconds);
    // Tells the file manager that the item changed, without waiting. Nothing listens yet.
    virtual void notifyShellUpdate(const QString &path);
    // Custom icons of shared folders: setting is accepted and does nothing, clearing and
    // reading find no icon (false).
    virtual bool setFolderIcon(const QString &folder, const QString &iconFile);
    virtual bool clearFolderIcon(const QString &folder, const QString &iconFile);
    virtual bool readFolderIcon(const QString &folder, QString *iconFile) const;
    // The user's Links folder; there is none here.
    virtual QString linksFolderPath() const;
    // Puts the folder into the file manager's side bar under `name`: a line
    // "file://<folder> <name>" in the GTK bookmarks file (bookmarksFile()), which the GTK
    // file managers and file choosers read. A folder already bookmarked is not added again
    // (true). False when the file cannot be written.
    virtual bool addFavouriteLink(const QString &folder, const QString &name);
    // $XDG_CONFIG_HOME/gtk-3.0/bookmarks (~/.config/gtk-3.0/bookmarks by default).
    virtual QString bookmarksFile() const;
    // The folder of the running program, where the shared-folder icon lies.
    virtual QString programFolder() const;

    // The platform every caller uses. setCurrent() is for tests and keeps no ownership;
    // nullptr returns to the Linux platform.
    static SyncFolderPlatform &current();
    static void setCurrent(SyncFolderPlatform *platform);
};

}
