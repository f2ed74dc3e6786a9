// Where the sync folder's watcher learns of changes below its roots: one source per watcher,
// living on the watcher's thread, reporting absolute paths with "/" separators through
// signals. The Linux source (InotifyChangeSource) reads inotify; tests install a fake
// (fakechangesource.h) through setFactory().
//
// What a source promises:
// - added/removed/modified/renamed for items below a subscribed root, in the order the
//   system reported them; a folder that appears is watched before its added() leaves;
// - overflow() when the system dropped changes, so the caller rescans;
// - rootLost(root) once when a root itself is deleted, moved away or unmounted; the root is
//   then no longer subscribed.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace Platform {

class ChangeSource : public QObject
{
    Q_OBJECT

public:
    explicit ChangeSource(QObject *parent = nullptr) : QObject(parent) {}
    ~ChangeSource() override;

    // Starts watching the folder and everything below it. False, with the reason in
    // *error, when it cannot (the folder is missing, the system's watch limit is reached);
    // nothing stays watched for the root then.
    virtual bool subscribe(const QString &root, QString *error) = 0;
    // Stops watching the root; false when it was not subscribed.
    virtual bool unsubscribe(const QString &root) = 0;
    virtual bool isSubscribed(const QString &root) const = 0;
    virtual QStringList roots() const = 0;

    // A new source for a watcher: the Linux source unless a test installed a factory.
    static ChangeSource *create(QObject *parent);
    // nullptr returns to the Linux source.
    static void setFactory(std::function<ChangeSource *(QObject *)> factory);

signals:
    void added(const QString &path);
    void removed(const QString &path);
    void modified(const QString &path);
    void renamed(const QString &from, const QString &to);
    void overflow();
    void rootLost(const QString &root);
};

}
