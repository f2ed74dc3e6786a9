// The item model of the remote file tree behind the Restore page: under an invisible root
// named after the account, Recent files, the account's devices, Links, Archive and Trash,
// and at the end the node of the last search. Nodes are filled lazily: the main window asks
// the service for a node's listing and hands the parsed reply to applyListing().
//
// The main window owns the model; the model owns the tree (released later when the model
// goes). Thumbnails of image rows come from the process-wide image loader, which the first
// model makes. GUI thread only.
#pragma once

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QPersistentModelIndex>
#include <QString>
#include <QStringList>

#include <limits>
#include <memory>
#include <vector>

class PNFile;
class PNFolder;
class QTimer;
class treeItem;

class treeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // The model's own data roles; the views and delegates read them by number.
    enum Roles {
        PathRole = 44,           // the node's remote path
        DetailsRole = 52,        // a file or revision row
        DeviceOrArchiveRole = 78,
        SharedRole = 97,         // the file has a public link
        RemoveSearchRole = Qt::CheckStateRole, // 10: set on a search node, removes it
    };
    static constexpr int kColumns = 10;
    // Results come in pages of this many; a shorter page is the last.
    static constexpr int kSearchPageSize = 100;
    // The rows from the end of a search node whose drawing asks for the next page.
    static constexpr int kLoadMoreRows = 10;

    // From the account's top-level listing, whose devices become nodes.
    explicit treeModel(const PNFolder &accountListing, QObject *parent = nullptr);
    ~treeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The node behind a valid index; null otherwise. Both names are in use.
    static treeItem *itemFromIndex(const QModelIndex &index);
    static treeItem *itemAt(const QModelIndex &index) { return itemFromIndex(index); }
    // The index of a node of this tree (invalid for the root).
    QModelIndex indexOf(const treeItem *item, int column = 0) const;

    treeItem *rootItem() const { return m_root; }
    void emitDataChanged(const QModelIndex &index);
    void refresh(const QModelIndex &index);

    // Adds the listing's folders, and its files (a file row: its revisions) to the node; the
    // index is not used. Always true. A listing too large to add within one short slice of the
    // GUI thread's time goes on in slices on later turns of the event loop; listingApplied()
    // says when its last row is in, and only then is the node populated (a file row: its
    // revisions loaded). A later listing of the node takes over from one still being added.
    bool applyListing(treeItem *node, const QModelIndex &index, const PNFolder &folder);
    // True while rows of a listing of the node wait for a later turn.
    bool isApplyingListing(const treeItem *node) const;
    // Slices of that many rows each, however long they take (default: as many rows as a slice's
    // share of the GUI thread's time allows).
    void setListingSliceRowsForTest(int rows)
    {
        m_sliceRows = qMax(1, rows);
        m_sliceNs = std::numeric_limits<qint64>::max();
    }
    // Takes the files (and deletes them); the row of the new search node under the root, -1
    // when it could not be placed.
    int addSearch(const QList<PNFile *> &results, const QString &term);
    void appendSearchResults(const QList<PNFile *> &results, const QString &term, treeItem *node);

    // Thumbnail loads asked and not yet answered, by load key.
    QMap<QString, QPersistentModelIndex> pendingThumbnails() const { return m_pending; }
    QStringList searchTerms() const { return m_terms; }

public slots:
    void invalidateRow(const QModelIndex &index);
    void removeNonLink(const QModelIndex &index, treeItem *item);
    void retranslate();
    void imageLoadingComplete(const QString &key, const QString &md5);
    void startLoadingIcon(treeItem *node, const QPersistentModelIndex &index);

signals:
    void removedSearch(const QString &term);
    // Every row of the listing handed to applyListing() for the node at the index is in.
    void listingApplied(const QModelIndex &index);
    void startLoadingPlease(treeItem *node, const QPersistentModelIndex &index);

private slots:
    void applyPendingListings();

private:
    struct PendingListing;

    QVariant decorationFor(treeItem *item, const QModelIndex &index) const;
    void askForMoreIfNearTheEnd(treeItem *item) const;
    treeItem *searchNodeOf(const QString &term) const;
    // Between the layout signals: moves the persistent indexes with their nodes, and
    // invalidates those of nodes that left the tree.
    void followPersistentIndexes();
    bool isInTree(const treeItem *item) const;
    // Adds the listing's next rows until it ends, the slice's rows are made or the GUI thread's
    // slice of time is spent; true when the listing is all in.
    bool applySlice(PendingListing &listing, const QElapsedTimer &clock);
    void finishListing(PendingListing &listing);
    // Forgets the listings still being added to the node or below it, before the nodes go.
    void dropListingsBelow(const treeItem *top);
    void releaseListing(std::unique_ptr<PendingListing> listing);

    QMap<QString, QPersistentModelIndex> m_pending;
    int m_searchCount = 0;
    treeItem *m_root = nullptr;
    QStringList m_terms;
    std::vector<std::unique_ptr<PendingListing>> m_listings;
    QTimer *m_sliceTimer = nullptr;
    int m_sliceRows = std::numeric_limits<int>::max();
    qint64 m_sliceNs;
};
