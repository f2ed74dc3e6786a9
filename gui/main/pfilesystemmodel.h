// The exclusion dialog's tree of the local file system, read lazily: below an invisible root
// the drives (on Linux the system's own "/"), then each folder's entries once its listing has
// been read, folders before files. Four columns: name, size, type and modified date; column 0
// carries a check box for every folder below the drive level (checked: excluded with all below
// it; partly checked: excluded folders below it). Setting any data on an entry toggles its
// exclusion in the process-wide set PExcludeList.
//
// Listings are read on a pool thread and their entries handed to the tree in slices of a few
// milliseconds, so that a folder of 100,000 entries or a slow network mount never stalls the
// window; a walk along a path (findDescendant) reads the folders on its way as they come and
// answers once it got there:
//
//   selectPath(path) ─▶ walk: top-level entry of the path ─▶ listing of each folder on the
//        way (pool thread) ─▶ slices of entries (GUI thread) ─▶ next component ─▶ ...
//        ─▶ listing of the entry found ─▶ pathSelected(index)   (invalid: not found)
//
// Made by the dialog on the GUI thread and used there only; it owns its entries. An entry's
// listing is read at most once per model.
#pragma once

#include "pfilesystemitem.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class QFileIconProvider;
class QTimer;

class PFileSystemModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column { NameColumn = 0, SizeColumn, TypeColumn, ModifiedColumn, ColumnCount };

    // How long one slice of listed entries may take on the GUI thread.
    static constexpr int kSliceBudgetMs = 8;

    // The drives the models show; empty (the default) means the system's: its drives but
    // "A:/" and optical drives, which is "/" on Linux. Tests and benchmarks name folders.
    static void setDrives(const QStringList &paths);
    static QStringList drives();

    // The listing of one folder as the model reads it: every entry (hidden ones too) but "."
    // and "..", folders first, then files, each in the order the system lists them; empty
    // when the folder cannot be listed. Runs on any thread.
    static QVector<PFileSystemItem::Entry> readListing(const QString &path);

    explicit PFileSystemModel(QObject *parent = nullptr);
    ~PFileSystemModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    // The entries read so far; asking never reads a listing.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Toggles the entry's exclusion, whatever the value and the role: included again when it
    // or an ancestor is excluded (refused below an excluded ancestor), else excluded.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // A backup folder on a network share: a top-level entry for its server unless a
    // top-level entry already holds the path (always so for the absolute paths of Linux).
    void addNetworkRoot(const QString &path);
    // Walks to the path, reading the folders on the way and then the entry found, and
    // answers with pathSelected.
    void selectPath(const QString &path);
    // The dialog's current folder: the entry of the path is looked up without reading, its
    // listing is then read (unless it is the root).
    void setCurrentPath(const QModelIndex &index, const QString &path);
    QString currentPath() const { return m_currentPath; }
    // The entry of a path among those read so far; invalid when not read.
    QModelIndex indexForPath(const QString &path) const;
    // Include or exclude an entry already read; paths not read yet are ignored.
    void includePath(const QString &path);
    void excludePath(const QString &path);
    QString pathOf(const QModelIndex &index) const;
    bool isDir(const QModelIndex &index) const;
    // Reads the entry's listing unless it is read or being read.
    void loadChildren(const QModelIndex &index);
    bool childrenLoaded(const QModelIndex &index) const;
    PFileSystemItem *itemOf(const QModelIndex &index) const;

    // A listing is being read or handed to the tree.
    bool isLoading() const { return m_listingsOut > 0 || !m_arrivals.isEmpty(); }
    int listingsRead() const { return m_listingsRead; }

    // The header texts in the current language.
    void retranslate();

signals:
    // selectPath's answer: the entry of the path with its listing read, or an invalid index
    // when the path is not there.
    void pathSelected(const QModelIndex &index);
    // Every entry of that entry's listing is in the tree.
    void listingLoaded(const QModelIndex &index);
    // No listing left to read or hand over.
    void loadingFinished();

public slots:
    void refreshIndex(const QModelIndex &index);

private:
    struct Arrival
    {
        PFileSystemItem *item = nullptr;
        QVector<PFileSystemItem::Entry> entries;
        int next = 0;
    };

    QModelIndex indexOf(PFileSystemItem *item, int column = 0) const;
    // The top-level entry holding a path, and the path's components below it.
    PFileSystemItem *topLevelFor(const QString &path, QStringList *below) const;
    // findDescendant: walks along the path, reading each folder not yet read on the way,
    // and hands the entry reached (null when a component is missing) to `done`.
    void findDescendant(const QString &path, std::function<void(PFileSystemItem *)> done);
    void descend(PFileSystemItem *from, QStringList parts, std::function<void(PFileSystemItem *)> done);
    // findEntry: the same walk over what is read already.
    PFileSystemItem *findEntry(const QString &path) const;
    // Runs `then` once the entry's listing is in the tree (at once when it is, or when the
    // entry is no folder).
    void whenLoaded(PFileSystemItem *item, std::function<void()> then);
    void startListing(PFileSystemItem *item);
    void listingArrived(PFileSystemItem *item, QVector<PFileSystemItem::Entry> entries);
    void handOverSlice();
    void changeExclusion(PFileSystemItem *item, bool exclude);
    // Icon and type text of an entry, looked up on disk the first time it is shown.
    struct Shown
    {
        QIcon icon;
        QString type;
    };
    const Shown &shownOf(const PFileSystemItem *item) const;

    std::unique_ptr<PFileSystemItem> root;
    QFileIconProvider *iconProvider = nullptr;
    QString m_currentPath;
    QStringList headers;

    mutable QHash<const PFileSystemItem *, Shown> m_shown;
    QHash<PFileSystemItem *, QVector<std::function<void()>>> m_waiters;
    QSet<PFileSystemItem *> m_reading;
    QList<Arrival> m_arrivals;
    QTimer *m_sliceTimer = nullptr;
    int m_listingsOut = 0;
    int m_listingsRead = 0;
};
