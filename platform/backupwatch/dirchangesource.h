// Change records of whole folder trees, for the backup folders' change watcher. A root is a
// folder watched with every folder below it; records are gathered per root and handed out
// one root's batch at a time, without ever blocking.
//
// A batch names the entries that changed, relative to their root ("a/b.txt", "" for the
// root itself); the names are not reduced to folders here. A batch with `overflow` set
// stands for records the source lost (the system's queue ran over): whatever changed below
// that root is unknown, so its owner rescans it. Folders that appear below a root are
// watched from then on and each of them is named in the batch (their content was never
// seen); a folder renamed inside the watched trees keeps its watches under the new name, and
// a folder moved out of them is no longer watched.
//
// One source serves one thread: nothing here takes a lock. createDirChangeSource() gives the
// inotify source of this system; tests fill a FakeDirChangeSource by hand.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace Platform {

struct DirWatchError
{
    // The folder, relative to its root, that could not be watched.
    QString name;
    int error = 0; // errno
};

struct DirChangeBatch
{
    int key = 0;
    // Distinct, in order of first change.
    QStringList names;
    bool overflow = false;
    // Folders found below the root that could not be watched (the system's limit of
    // watches, or no right to read them); changes inside them go unseen.
    QList<DirWatchError> unwatched;
};

class DirChangeSource
{
public:
    virtual ~DirChangeSource();

    // Starts watching `path` and every folder below it. The key (above 0, from one counter
    // of the process that also counts failed attempts) names the root in its batches; 0
    // when the root cannot be watched, with the errno in `error`: ENOSPC or ENOMEM when the
    // system's limit of watches was reached (nothing of the root stays watched then).
    virtual int addRoot(const QString &path, int *error) = 0;
    // Forgets the root and its unread records; false for a key it does not know.
    virtual bool removeRoot(int key) = 0;
    // The records of one root gathered since its last batch, roots taking turns; none when
    // no root has any.
    virtual std::optional<DirChangeBatch> pollOne() = 0;

    // A descriptor that becomes readable when records arrive (-1 when there is none), and
    // the call that takes them in, so that an owner can empty the system's queue as it fills
    // and hand out batches at its own pace.
    virtual int readableDescriptor() const { return -1; }
    virtual void readPending() {}

    // The next key of the process-wide counter.
    static int nextKey();
};

// The inotify source; none when the system refuses an inotify instance.
std::unique_ptr<DirChangeSource> createDirChangeSource(int *error = nullptr);

}
