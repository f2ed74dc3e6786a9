// One entry of the exclusion dialog's tree of the local file system: the invisible root, a
// top-level entry (a drive, or a network server), a folder or a file. An entry knows whether
// it is excluded itself and how many of its descendants are: each change of an entry's own
// exclusion is relayed to every ancestor, up to the root.
//
// Entries belong to their parent entry (QObject parent); the model of one dialog owns the
// root. Children are appended, never removed or reordered, so an entry's row never changes.
// GUI thread only.
#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QVector>

class PFileSystemItem : public QObject
{
    Q_OBJECT

public:
    // What the listing of a folder tells of one of its entries.
    struct Entry
    {
        QString name;
        qint64 size = 0;
        // Milliseconds since 1970; 0 when the entry could not be looked up.
        qint64 modifiedMs = 0;
        bool isDir = false;
    };

    // The invisible root: no path, no name, its children read from the start.
    PFileSystemItem();
    // A top-level entry below the root for a drive or server path; joins the root.
    PFileSystemItem(const QString &path, PFileSystemItem *root);
    // An entry of a folder's listing, not yet among the folder's children (join() does
    // that); null when the name is one never listed directly below a drive.
    static PFileSystemItem *create(const Entry &entry, PFileSystemItem *parent);

    // The four Windows system folders that are left out directly below a drive.
    static bool isSkippedBelowDrive(const QString &name);

    PFileSystemItem *parentItem() const { return m_parent; }
    const QVector<PFileSystemItem *> &children() const { return m_children; }
    int childCount() const { return m_children.size(); }
    PFileSystemItem *child(int row) const { return m_children.value(row); }
    // Position among the parent's children (0 without parent).
    int row() const { return m_row; }
    // Appends a created entry to the children unless it is there already.
    void join(PFileSystemItem *child);
    // The child of that name: the one spelt exactly so, else the first that differs in case
    // only; null when none.
    PFileSystemItem *findChild(const QString &name) const;

    bool isRoot() const { return !m_parent; }
    bool isTopLevel() const { return m_parent && !m_parent->m_parent; }
    // Full path with "/" separators; empty for the root.
    QString path() const;
    QString name() const { return m_name; }
    // The entry on disk (looked up when asked).
    QFileInfo fileInfo() const { return isRoot() ? QFileInfo() : QFileInfo(path()); }
    bool isDir() const { return m_isDir; }
    qint64 size() const { return m_size; }
    QDateTime lastModified() const;

    bool childrenLoaded() const { return m_childrenLoaded; }
    void setChildrenLoaded() { m_childrenLoaded = true; }

    bool isExcluded() const { return m_excluded; }
    // The entry itself or one of its ancestors is excluded.
    bool isCovered() const;
    int excludedBelow() const { return m_excludedBelow; }

    // Marks the entry excluded and adds its path to the process-wide exclusion set.
    void setExcluded();
    // Marks it included and takes its path out of the set; refused below an excluded
    // ancestor, whose exclusion covers it.
    void setIncluded();

signals:
    void updated();
    // The entry's own exclusion changed, or (relayed) that of a descendant.
    void excluded(bool on);

public slots:
    void childExcluded(bool on);

private:
    PFileSystemItem(const Entry &entry, PFileSystemItem *parent);
    void relayExcluded(bool on);

    PFileSystemItem *m_parent = nullptr;
    QVector<PFileSystemItem *> m_children;
    // Stored for top-level entries only; deeper paths follow from the parent's.
    QString m_topPath;
    QString m_name;
    qint64 m_size = 0;
    qint64 m_modifiedMs = 0;
    int m_row = 0;
    int m_excludedBelow = 0;
    bool m_isDir = false;
    bool m_childrenLoaded = false;
    bool m_excluded = false;
};
