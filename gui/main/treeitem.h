// One node of the remote file tree: the root (the account), a fixed node (Recent files,
// Links, Archive, Trash), a device, a folder, the ".." entry of a folder, a file row, one
// revision of a file, a node of search results or one search result.
//
// A node owns its children: they are added through the append operations, which refuse a
// second child of the same key, and released later when the node is destroyed. The tree has
// no QObject parents; the QObject is there for the search node's searchMorePlease(). GUI
// thread only.
#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class PNFile;
class PNFileRevision;

class treeItem : public QObject
{
    Q_OBJECT

public:
    enum Kind { OrdinaryNode = 0, ArchiveNode = 1, TrashNode = 2, LinksNode = 3, RecentFilesNode = 4 };

    // A file row of a listing.
    treeItem(const PNFile &file, treeItem *parent);
    // A search result: a file row whose path comes from the service's "path" element.
    treeItem(const PNFile &file, const QString &searchTerm, treeItem *parent);
    // A fixed node of kind 1 to 4.
    treeItem(int kind, treeItem *parent);
    // A folder, device or search node; ".." is the entry that leads up.
    treeItem(const QString &name, treeItem *parent);
    // One revision of a file row.
    treeItem(const PNFileRevision &revision, treeItem *fileRow);
    ~treeItem() override;

    // The remote path of the node, without a leading "/": the path of its listing request.
    QString path() const;
    // The text of a column: the name in column 0; details only for file and revision rows.
    QVariant data(int column) const;
    QString title() const;
    QString displayPath() const;

    int row() const;
    int childCount() const { return m_children.size(); }
    treeItem *child(int row) const;
    bool hasChildKey(const QString &key) const { return m_childKeyIndex.contains(key); }
    bool hasRevisionNumber(int number) const { return m_revisionNumberIndex.contains(number); }

    // Each answers false, and adds nothing, when a child of the same key exists; the caller
    // keeps the refused child. Keys: the column-0 text, or the path for search results.
    bool appendFolderChild(treeItem *child);
    bool insertChildAt(treeItem *child, int row);
    bool appendFileChild(treeItem *child);
    bool appendChildByPath(treeItem *child);
    // A folder or file row of a listing, made only when its name is new: the new child, or null.
    treeItem *addFolderRow(const QString &name, bool deleted);
    treeItem *addFileRow(const PNFile &file);
    // The rows of a listing in two steps, so that the model can announce a batch of them as one
    // insertion: each new...Row makes the row and claims its key (null, and nothing made, when
    // the key is taken), then appendNewRows adds the batch in its order. Neither sets populated.
    treeItem *newFolderRow(const QString &name, bool deleted);
    treeItem *newFileRow(const PNFile &file);
    // Null when the revision's number (low 32 bits) is there already.
    treeItem *newRevisionRow(const PNFileRevision &revision);
    void appendNewRows(const QVector<treeItem *> &rows);
    void setPopulated() { m_populated = true; }
    // Room for that many more children, so that a large listing grows its containers once.
    void reserveChildren(int more);
    // A revision row, refused when its number (low 32 bits) is there already.
    bool appendRevisionChild(treeItem *child);
    // The caller owns what these give back.
    treeItem *takeChild(int row);
    void removeChild(treeItem *child);
    // Deletes the children at once, so that the node is listed anew.
    void clearChildren();

    bool isInTrash() const;
    bool isImage() const;
    void setDeviceType(const QString &type);
    void setIcon(const QIcon &icon);
    QIcon decoration() const;
    void retranslateName();

    // Marks the node as the holder of the results of `term`.
    void setSearchNode(const QString &term);
    // Renames a search node; its parent's key follows.
    void renameSearchNode(const QString &name);
    // No more results are to be had: the last page held fewer than a full page.
    bool isSearchExhausted() const { return m_searchExhausted; }
    void setSearchExhausted() { m_searchExhausted = true; }

    int kind() const { return m_kind; }
    QString name() const { return m_name; }
    treeItem *parent() const { return m_parent; }
    QList<treeItem *> children() const { return m_children; }
    bool isPopulated() const { return m_populated; }
    bool hasDetails() const { return m_hasDetails; }
    bool isRevision() const { return m_isRevision; }
    bool revisionsLoaded() const { return m_revisionsLoaded; }
    void setRevisionsLoaded() { m_revisionsLoaded = true; }
    bool isDevice() const { return m_isDevice; }
    bool isDeleted() const { return m_isDeleted; }
    void setDeleted(bool deleted) { m_isDeleted = deleted; }
    bool isUp() const { return m_isUp; }
    bool isSearchNode() const { return m_isSearchNode; }
    bool isSearchResult() const { return m_isSearchResult; }
    bool isShared() const { return m_isShared; }
    void setShared(bool shared) { m_isShared = shared; }
    QString publicUri() const { return m_publicUri; }
    void setPublicUri(const QString &uri) { m_publicUri = uri; }
    QString searchTerm() const { return m_searchTerm; }
    QString searchParentPath() const { return m_searchParentPath; }
    QString remotePath() const;
    QString state() const { return m_state; }
    QString md5() const { return m_md5; }
    QString mime() const { return m_mime; }
    QString iconPath() const { return m_iconPath; }
    qint64 size() const { return m_size; }
    qint64 revisionCount() const { return m_revisionCount; }
    qint64 created() const { return m_created; }
    qint64 modified() const { return m_modified; }
    qint64 updated() const { return m_updated; }
    int revisionNumber() const { return int(m_revisionNumber); }
    QStringList childKeys() const { return m_childKeys; }
    QList<int> revisionNumbers() const { return m_revisionNumbers; }

    bool iconLoaded() const { return m_iconLoaded; }
    bool iconRequested() const { return m_iconRequested; }
    void setIconLoaded(bool loaded) { m_iconLoaded = loaded; }
    void setIconRequested(bool requested) { m_iconRequested = requested; }

signals:
    void searchMorePlease();

private:
    void setFileFields(const PNFile &file);
    bool addChild(treeItem *child, const QString &key, int row, qint32 *count);
    // Claims a key for a child to come: false when a child holds it.
    bool claimKey(const QString &key);
    void appendRow(treeItem *child);
    void detach(int row);
    QString fixedName() const;

    treeItem *m_parent = nullptr;
    QList<treeItem *> m_children;
    // Keys in the order added, with a hash beside them so that an append costs O(1).
    QStringList m_childKeys;
    QSet<QString> m_childKeyIndex;
    QList<int> m_revisionNumbers;
    QSet<int> m_revisionNumberIndex;

    QString m_name;
    QString m_state;
    QString m_md5;
    QString m_mime;
    QString m_iconPath;
    // A file row's "abspath" element; remotePath() joins it with the name when asked.
    QString m_abspath;
    QString m_searchParentPath;
    QString m_searchTerm;
    QString m_publicUri;
    QIcon m_icon;

    qint64 m_size = 0;
    qint64 m_revisionCount = 0;
    qint64 m_created = 0;
    qint64 m_modified = 0;
    qint64 m_revisionNumber = -1;
    qint32 m_updated = 0;
    qint32 m_folderChildCount = 0;
    qint32 m_fileChildCount = 0;
    // The node's place among its parent's children, kept by the parent.
    int m_row = 0;
    qint8 m_kind = OrdinaryNode;

    bool m_populated = false;
    bool m_hasDetails = false;
    bool m_isRevision = false;
    bool m_revisionsLoaded = false;
    bool m_isDevice = false;
    bool m_isUp = false;
    bool m_isSearchNode = false;
    bool m_isSearchResult = false;
    bool m_isDeleted = false;
    bool m_isShared = false;
    bool m_iconLoaded = false;
    bool m_iconRequested = false;
    bool m_searchExhausted = false;
};
