// The remote file tree model without a service: built from an account listing, filled by
// listings (duplicates, deleted folders, the Trash's states, revisions), its roles, columns
// and flags, searches with their pages, and thumbnails through the image loader's cache.
// Runs under a fixed time zone (TZ=JST-9).
#include "imagecache.h"
#include "imageloader.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pnfile.h"
#include "pnfolder.h"
#include "phttpconfig.h"
#include "pnsettings.h"
#include "systemutils.h"

#include "clientenv.h"
#include "listingfixture.h"
#include "picturefixture.h"
#include "plog.h"

#include <QAbstractItemModelTester>
#include <QPixmap>
#include <QTcpServer>
#include <QPointer>
#include <QSignalSpy>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

using namespace treelisting;

namespace {

// Each file is made by parsing a listing entry, as a reply would be, and is named prefix + index +
// ".txt" whatever its mime: searchResults(2, "img", "image/png") gives img0.txt and img1.txt, both
// of type image/png. The files are raw heap objects; the tests hand the list straight to
// addSearch() or appendSearchResults() and do not delete them. A count of 0 gives an empty list,
// used as an empty page.
QList<PNFile *> searchResults(int count, const QString &prefix, const QString &mime = QStringLiteral("text/plain"))
{
    QList<PNFile *> out;
    for (int i = 0; i < count; ++i) {
        ListedFile listed{QStringLiteral("%1%2.txt").arg(prefix).arg(i)};
        listed.mime = mime;
        listed.abspath = QStringLiteral("/anna/PC/Docs/found");
        listed.pathElement = listed.abspath; // a search reply names the folder that holds the file
        QXmlStreamReader reader(fileXml(listed));
        // Moves the reader onto the entry's opening element first, because the PNFile constructor
        // is handed the reader as it stands.
        reader.readNextStartElement();
        auto *file = new PNFile(&reader);
        // The path element above holds the folder, so the file's own name is set by hand after
        // parsing.
        file->setName(listed.name);
        out << file;
    }
    return out;
}

// "name" of each child, with what sets it apart.
QStringList childNames(const treeItem *node)
{
    // Gives rows in child order, so comparing the list checks order, duplicates and marks at once.
    // A deleted folder reads "Old (deleted)", a revision row "to bank.txt #3".
    QStringList out;
    for (const treeItem *child : node->children()) {
        QString line = child->name();
        if (child->isDeleted())
            line += QStringLiteral(" (deleted)");
        if (child->isRevision())
            line += QStringLiteral(" #%1").arg(child->revisionNumber());
        out << line;
    }
    return out;
}

QRgb centreColour(const QIcon &icon)
{
    // A 16 by 16 picture of one colour has that colour at (8, 8), away from the edges. An icon
    // without a pixmap gives 0, which is fully transparent and so differs from the opaque colours
    // the tests compare with.
    const QImage image = icon.pixmap(16, 16).toImage();
    return image.isNull() ? 0 : image.pixel(8, 8);
}

// A thumbnail in the loader's cache, as the service would have sent it.
void cacheThumbnail(const QString &md5, const QColor &colour)
{
    // PNG loses no colour, so centreColour() can be compared exactly with the colour stored here.
    ImageLoader::cache()->store(md5, ImageLoader::SmallThumbnail, PictureFixture::picture(16, 16, colour, "PNG"));
}

// One the service sent that no reader can decode.
void cacheUnreadableThumbnail(const QString &md5)
{
    ImageLoader::cache()->store(md5, ImageLoader::SmallThumbnail, "<html>not a picture</html>");
}

// The address the loader asks for a small thumbnail of that remote path.
QString smallThumbnailUrl(const QString &path)
{
    // The tests compare this with the loader's pending request as one whole string, so the order
    // and spelling of the query parameters count.
    return PNSettings::instance()->baseUrl() + QLatin1Char('/') + path + QStringLiteral("?mode=thumb&ts=WS");
}

// Answers "x-" + the source text in the tree's contexts.
class MarkingTranslator : public QTranslator
{
public:
    // Nothing is loaded from a file, so the base class would call this translator empty, and
    // installTranslator() does not report an empty one as installed or announce a language change
    // for it.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        // A null string means "no translation here": Qt goes on to the next translator and in the
        // end to the source text, so strings of other contexts stay as they are.
        return qstrcmp(context, "treeItem") == 0 ? QStringLiteral("x-") + QLatin1String(source) : QString();
    }
};

}

// QTest runs the private slots in the order they are declared: initTestCase() once, init() before
// each test and each data row, and a slot ending in _data before the test it feeds. Each test
// builds a model of its own, but settings, log level and the image loader's cache outlast a test,
// which is why init() tidies up between them.
class RemoteTreeModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // Expects that no image loader exists when it starts, so it has to run before a test that
    // builds a model and may leave a loader behind.
    void builtFromTheAccountListing();
    void listingTwiceAddsNothingAndInvalidateFillsAnew();
    void deletedFoldersAreMarked();
    void onlyCompletedFilesOutsideTheTrash_data();
    void onlyCompletedFilesOutsideTheTrash();
    void revisionsOfAFileRow();
    void columnsOfFileAndRevisionRows();
    void rolesByKindOfNode_data();
    void rolesByKindOfNode();
    void retranslateRenamesTheFixedNodes();
    void unsharedFilesLeaveOnlyLinks();
    void takingAChildOutOfRangeIsLogged();

    void listingInSlicesArrivesOnceInOrder();
    void listingAgainWhileSlicesAreAdded();
    void slicesStopWhenTheirNodeGoes_data();
    void slicesStopWhenTheirNodeGoes();

    void oneSearchNodeAtTheEnd();
    void removedSearchCanBeSearchedAgain();
    void askingForMoreResults_data();
    void askingForMoreResults();

    void thumbnailIsAskedOnceAndArrives();
    void cachedThumbnailIsTakenAtOnce();
    void unreadableThumbnails();
    void answerForARemovedRowIsIgnored();


private:
    // Sets m_loader as well, so a test that uses the loader has to call this first.
    std::unique_ptr<treeModel> makeModel();

    // Borrowed from ImageLoader::instance(), not owned here. It is null until makeModel() has run,
    // and is read anew with each model.
    ImageLoader *m_loader = nullptr;
};

void RemoteTreeModelTest::initTestCase()
{
    ClientEnv::setUp();
    ClientEnv::freshStore();
    PNSettings::instance()->setUname(QStringLiteral("anna"));
    // The loader's requests go to a port nobody listens on: refused at once, they end
    // without an answer for the tree.
    QTcpServer closed;
    // Without a port number the system picks a free one. serverPort() has to be read while the
    // server still listens, since it gives 0 once the server is closed.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    PNSettings::instance()->setPort(closed.serverPort());
    closed.close();
    QVERIFY(!Pelto::PHttpConfig::initialize().failed);
    // Log captures depend on this level. A test that needs trace messages raises it and has to put
    // it back.
    plog::setLevel(plog::Level::Debug);
    // Both are argument types of the item model's layout signals; Qt can record or queue an
    // argument of a signal only if its type is registered.
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    // Fails early under another zone: 9 * 3600 is 32400 seconds, and
    // columnsOfFileAndRevisionRows() has local times written out for that offset.
    QCOMPARE(utcOffsetSeconds(), 9 * 3600); // the test's fixed zone
}

// Runs before each test and each data row, so that requests and cached pictures of the one before
// cannot change what the next one counts.
void RemoteTreeModelTest::init()
{
    ImageLoader *loader = ImageLoader::instance();
    // Before the first model there is no loader, and so nothing to wait for or drop.
    if (!loader)
        return;
    // Requests end by being refused, but only when the event loop runs. Waiting here keeps an old
    // request out of a later test's exact comparison with pendingRequests().
    QTRY_VERIFY_WITH_TIMEOUT(loader->pendingRequests().isEmpty(), 10000);
    // A thumbnail left in the cache would be taken at once where the next test expects a request.
    // The last two sums are the ones named in cachedThumbnailIsTakenAtOnce() and
    // unreadableThumbnails(); a test that caches a picture under a new sum needs it added here.
    for (const char *md5 : {"0123456789abcdef0123456789abcdef", "ffffffffffffffffffffffffffffffff",
                            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})
        loader->invalidate(QLatin1String(md5), ImageLoader::SmallThumbnail);
}

// With this single device the root has five rows, which the tests address by number: 0 Recent
// files, 1 PC, 2 Links, 3 Archive, 4 Trash. A search node therefore lands in row 5. Adding a
// device here would shift these numbers throughout the tests.
std::unique_ptr<treeModel> RemoteTreeModelTest::makeModel()
{
    auto model = std::make_unique<treeModel>(accountListing({{"PC", "WORKSTATION"}}));
    // Read after the model is built, since building a model is what brings the loader into being.
    m_loader = ImageLoader::instance();
    return model;
}

// Root children in order, with paths, titles, icons and the device role; the sync device is
// left out whatever the letter case of its type.
void RemoteTreeModelTest::builtFromTheAccountListing()
{
    // Checked before and after the constructor, which shows that the model creates the loader.
    QVERIFY(!ImageLoader::instance());
    // Two of the six devices are of the sync type, once in capitals and once in small letters.
    // Four remain, and with the four fixed nodes that makes eight rows, 0 to 7.
    treeModel model(accountListing({{"Pelto", "PELTO"},
                                    {"PC", "WORKSTATION"},
                                    {"Old", "pelto"},
                                    {"Mac", "MacBook"},
                                    {"Book", "MACBOOK"},
                                    {"Phone", "ANDROID"}}));
    QVERIFY(ImageLoader::instance());
    QCOMPARE(model.rootItem()->name(), QStringLiteral("anna"));
    QCOMPARE(model.rootItem()->path(), QStringLiteral("anna"));
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        const treeItem *item = treeModel::itemAt(index);
        // Both ways from an index to its node have to agree.
        QCOMPARE(treeModel::itemFromIndex(index), item);
        rows << QStringLiteral("%1 | %2 | %3 | %4 | %5")
                    .arg(index.data().toString(), index.data(treeModel::PathRole).toString(), item->title(),
                         item->iconPath(), index.data(treeModel::DeviceOrArchiveRole).toBool() ? "78" : "-");
    }
    // Unlike the test for the sync device, the choice of icon depends on letter case: type
    // "MACBOOK" gets the macbook picture, while "MacBook" gets the plain folder. The device role
    // holds for Archive too, but not for the other fixed nodes.
    QCOMPARE(rows, (QStringList{
                       "Recent files | anna/Pelto/Latest | Latest | :images/mime/32/recent_files | -",
                       "PC | anna/PC | anna/PC | :/images/workstation | 78",
                       "Mac | anna/Mac | anna/Mac | :images/mime/32/folder | 78",
                       "Book | anna/Book | anna/Book | :/images/macbook | 78",
                       "Phone | anna/Phone | anna/Phone | :/images/android | 78",
                       "Links | anna/Pelto/Links | Links | :images/mime/32/public_files | -",
                       "Archive | anna/Pelto/archive | Archive | :images/mime/32/archiver | 78",
                       "Trash | anna/Pelto/Trash | Trash | :images/mime/32/trashcan | -",
                   }));
    QCOMPARE(model.columnCount(), 10);
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Modified last"));
    // Column 8 has no header although file rows show their mime type there.
    QVERIFY(!model.headerData(8, Qt::Horizontal).isValid());
    // Row 8 and column 10 are each one past the end: the valid ones are 0 to 7 and 0 to 9.
    QVERIFY(!model.index(8, 0).isValid());
    QVERIFY(!model.index(0, 10).isValid());
    QCOMPARE(treeModel::itemAt(QModelIndex()), nullptr);
}

// Applies one listing twice, then invalidates the row and applies it again. Rows already present
// have to be recognised the second time, and forgotten after the invalidation.
void RemoteTreeModelTest::listingTwiceAddsNothingAndInvalidateFillsAnew()
{
    auto model = makeModel();
    const QModelIndex pc = model->index(1, 0);
    treeItem *node = treeModel::itemAt(pc);
    const PNFolder listing = folderListing({"2013", "2014"}, {ListedFile{"to bank.txt"}, ListedFile{"notes.txt"}});
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QVERIFY(model->applyListing(node, pc, listing));
    QVERIFY(model->applyListing(node, pc, listing));
    // The new rows are announced as one insertion; the second listing brings none.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(0).value<QModelIndex>(), pc);
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    // Five rows, 0 to 4: the ".." row, two folders and two files.
    QCOMPARE(inserted.first().at(2).toInt(), 4);
    const QStringList once{"..", "2013", "2014", "to bank.txt", "notes.txt"};
    QCOMPARE(childNames(node), once);
    QCOMPARE(model->rowCount(pc), 5);
    QVERIFY(node->isPopulated());
    QVERIFY(node->child(0)->isUp());
    QCOMPARE(node->child(4)->path(), QStringLiteral("anna/PC/Docs/notes.txt")); // its abspath, not the tree's
    // A folder listed without a path of its own gets its parent's path plus its name.
    QCOMPARE(node->child(1)->path(), QStringLiteral("anna/PC/2013"));

    // A folder listed again below it gets its own "..".
    QVERIFY(model->applyListing(node->child(1), model->index(1, 0, pc), folderListing({"Jan"}, {})));
    QCOMPARE(childNames(node->child(1)), (QStringList{"..", "Jan"}));

    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    // The rows go in one removal. The populated flag and the child keys have to go with them,
    // because the same names are listed again below and all five rows are expected back.
    model->invalidateRow(pc);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(node->childCount(), 0);
    QVERIFY(!node->isPopulated());
    QVERIFY(node->childKeys().isEmpty());
    QVERIFY(model->applyListing(node, pc, listing));
    QCOMPARE(childNames(node), once);

    plog::Capture capture;
    // The message is written at trace level. The level is put back before the check, since a
    // failing QVERIFY leaves the function at once and later tests would run with trace on.
    plog::setLevel(plog::Level::Trace);
    model->invalidateRow(QModelIndex());
    plog::setLevel(plog::Level::Debug);
    QVERIFY(capture.contains(QStringLiteral("TREEMODEL - No item to invalidate")));
}

// A backup folder the service holds as deleted is marked; below a deleted folder everything is.
void RemoteTreeModelTest::deletedFoldersAreMarked()
{
    auto model = makeModel();
    const QModelIndex pc = model->index(1, 0);
    treeItem *device = treeModel::itemAt(pc);
    // The second list names the folders held as deleted, and they follow the live ones.
    QVERIFY(model->applyListing(device, pc, deviceListing({"Docs"}, {"Old"})));
    QCOMPARE(childNames(device), (QStringList{"..", "Docs", "Old (deleted)"}));
    treeItem *old = childNamed(device, "Old");
    // This listing does not itself say that "inner" is deleted; the mark comes from the parent
    // row.
    QVERIFY(model->applyListing(old, model->indexOf(old), folderListing({"inner"}, {ListedFile{"kept.txt"}})));
    // Among the children the mark shows on the folder: kept.txt is listed below the same deleted
    // folder without it.
    QCOMPARE(childNames(old), (QStringList{"..", "inner (deleted)", "kept.txt"}));
}

// The part of "where" before the slash names a root row, and a slash asks for a folder below it.
// Both Trash rows expect the full list, so the rule has to hold for folders inside the Trash as
// well as for the Trash itself.
void RemoteTreeModelTest::onlyCompletedFilesOutsideTheTrash_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QStringList>("expected");
    const QStringList completedOnly{"..", "done.txt"};
    const QStringList every{"..", "done.txt", "partial.txt", "broken.txt", "none.txt"};
    QTest::newRow("a device's folder") << "PC" << completedOnly;
    QTest::newRow("the Trash") << "Trash" << every;
    QTest::newRow("a folder in the Trash") << "Trash/old" << every;
    QTest::newRow("Links") << "Links" << completedOnly;
}

void RemoteTreeModelTest::onlyCompletedFilesOutsideTheTrash()
{
    QFETCH(QString, where);
    auto model = makeModel();
    treeItem *node = nullptr;
    // Finds the root row by name instead of number; for "Trash/old" the part looked for is
    // "Trash".
    for (treeItem *child : model->rootItem()->children()) {
        if (child->name() == where.section(QLatin1Char('/'), 0, 0))
            node = child;
    }
    QVERIFY(node);
    if (where.contains(QLatin1Char('/'))) {
        // Creates the folder "old" by a listing of its own, so that the row tested next is a real
        // child of the Trash.
        model->applyListing(node, model->indexOf(node), folderListing({"old"}, {}));
        node = childNamed(node, "old");
    }
    // isInTrash() has to answer for a folder below the Trash too, since the state filter differs
    // there.
    QCOMPARE(node->isInTrash(), where.startsWith(QLatin1String("Trash")));
    // The state is compared with its letter case: none.txt says "completed" in small letters and
    // is left out outside the Trash, just like the incomplete and corrupt files.
    QVERIFY(model->applyListing(node, model->indexOf(node),
                                folderListing({}, {ListedFile{"done.txt"}, ListedFile{"partial.txt", "INCOMPLETE"},
                                                   ListedFile{"broken.txt", "CORRUPT"}, ListedFile{"none.txt", "completed"}})));
    QTEST(childNames(node), "expected");
}

// Revision rows under a file row: completed ones only outside the Trash, each number once
// across listings, and the loaded flag set even when every one was refused.
void RemoteTreeModelTest::revisionsOfAFileRow()
{
    auto model = makeModel();
    treeItem *pc = model->rootItem()->child(1);
    ListedFile listed{"to bank.txt"};
    // The fixture numbers the current revision one above the newest older one, so this file has
    // revisions 3, 2 and 1, of which 1 is incomplete.
    listed.older = {Rev{2}, Rev{1, "INCOMPLETE"}};
    QVERIFY(model->applyListing(pc, model->indexOf(pc), folderListing({}, {listed})));
    treeItem *file = childNamed(pc, "to bank.txt");
    QVERIFY(file && file->hasDetails());
    // The count comes from the folder's listing and includes the incomplete revision. No revision
    // rows exist yet, which is what revisionsLoaded() tells.
    QCOMPARE(file->revisionCount(), 3);
    QVERIFY(!file->revisionsLoaded());

    // The file's own listing holds the current revision along with the older ones, hence three
    // entries for two in "older".
    const PNFolder history = parseListing(fileXml(listed));
    QCOMPARE(history.revisions().size(), 3);
    // Revision 1 is refused here, so two rows come from three entries, newest first.
    QVERIFY(model->applyListing(file, model->indexOf(file), history));
    // No ".." under a file row.
    QCOMPARE(childNames(file), (QStringList{"to bank.txt #3", "to bank.txt #2"}));
    QVERIFY(file->revisionsLoaded());
    QCOMPARE(file->revisionNumbers(), (QList<int>{3, 2}));
    // The numbers already present keep the second listing from adding a row; without that check
    // there would be four.
    QVERIFY(model->applyListing(file, model->indexOf(file), history));
    QCOMPARE(file->childCount(), 2);

    // Revisions that do not pass the state test leave the file row unloaded.
    ListedFile unfinished{"unfinished.txt", "INCOMPLETE"};
    // Both revisions fail here: the current one, 2, is incomplete, and 1 is corrupt.
    unfinished.older = {Rev{1, "CORRUPT"}};
    treeItem *other = childNamed(pc, "to bank.txt");
    // The row itself comes from a listing where the file is completed, as an incomplete one would
    // not get a row under PC.
    QVERIFY(model->applyListing(pc, model->indexOf(pc), folderListing({}, {ListedFile{"unfinished.txt"}})));
    treeItem *unfinishedRow = childNamed(pc, "unfinished.txt");
    // The listing counts as applied, yet it leaves no child and the loaded flag stays false.
    QVERIFY(model->applyListing(unfinishedRow, model->indexOf(unfinishedRow), parseListing(fileXml(unfinished))));
    QCOMPARE(unfinishedRow->childCount(), 0);
    QVERIFY(!unfinishedRow->revisionsLoaded());
    QCOMPARE(other, file);

    // In the Trash every state is listed.
    treeItem *trash = model->rootItem()->child(4);
    // The same two listings as above, now under the Trash: revision 1 appears as well.
    QVERIFY(model->applyListing(trash, model->indexOf(trash), folderListing({}, {listed})));
    treeItem *trashed = childNamed(trash, "to bank.txt");
    QVERIFY(model->applyListing(trashed, model->indexOf(trashed), history));
    QCOMPARE(childNames(trashed), (QStringList{"to bank.txt #3", "to bank.txt #2", "to bank.txt #1"}));
    // A revision row has no remote path of its own: its path follows its file row's.
    QCOMPARE(trashed->child(2)->path(), QStringLiteral("anna/PC/Docs/to bank.txt/to bank.txt"));
}

// Every column of a file row and a revision row, and which cell is editable. The zone is
// nine hours east of UTC: the times show as that local time, once.
void RemoteTreeModelTest::columnsOfFileAndRevisionRows()
{
    // Builds a file with two revisions and reads all ten columns as text. The file row shows the
    // current revision, its children show one revision each, newest first, so child(1) is revision
    // 1.
    auto model = makeModel();
    treeItem *pc = model->rootItem()->child(1);
    ListedFile listed{"photo.jpg"};
    listed.mime = QStringLiteral("image/jpeg");
    // The odd hyphen before the T is part of the form this time is given in, and it has to be
    // parsed. 03:04:05 UTC becomes 12:04:05 local.
    listed.older = {Rev{1, "COMPLETED", "2013-01-02-T03:04:05Z"}};
    QVERIFY(model->applyListing(pc, model->indexOf(pc), folderListing({"sub"}, {listed})));
    treeItem *file = childNamed(pc, "photo.jpg");
    QVERIFY(model->applyListing(file, model->indexOf(file), parseListing(fileXml(listed))));

    // Formats with the system locale as the model's cells do, so the expected text does not depend
    // on the machine's language settings.
    const auto shortText = [](const QDate &date, const QTime &time) {
        return QLocale::system().toString(QDateTime(date, time), QLocale::ShortFormat);
    };
    const auto columns = [&](const treeItem *item) {
        QStringList out;
        const QModelIndex index = model->indexOf(item);
        for (int column = 0; column < 10; ++column)
            out << index.sibling(index.row(), column).data().toString();
        return out;
    };
    const QString created = shortText(QDate(2014, 6, 1), QTime(17, 0));
    const QString updated = shortText(QDate(2014, 6, 20), QTime(19, 30));
    // Column by column: name, empty, size, modified, updated, md5, revision number, created, mime
    // type, empty. The number is 2 because one older revision precedes the current one.
    QCOMPARE(columns(file), (QStringList{"photo.jpg", "", "2.00 KB", shortText(QDate(2014, 6, 18), QTime(3, 55, 52)),
                                         updated, listed.md5, "2", created, "image/jpeg", ""}));
    // Only the modified time and the revision number differ from the file row; created and updated
    // are those of the file.
    QCOMPARE(columns(file->child(1)),
             (QStringList{"photo.jpg", "", "2.00 KB", shortText(QDate(2013, 1, 2), QTime(12, 4, 5)), updated, listed.md5,
                          "1", created, "image/jpeg", ""}));
    // These seconds are 2014-06-17 18:55:52 UTC. Adding nine hours once gives the 03:55:52 of the
    // 18th shown above; adding them twice would show 12:55:52.
    QCOMPARE(file->modified(), qint64(1403031352)); // the seconds as the service gave them
    // A folder fills just the name column.
    QCOMPARE(columns(childNamed(pc, "sub")), (QStringList{"sub", "", "", "", "", "", "", "", "", ""}));

    const Qt::ItemFlags plain = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const QModelIndex revision = model->indexOf(file->child(0));
    // The one editable cell is column 3, "Modified last", and just on a revision row. The file row
    // above it stays plain in all ten columns.
    for (int column = 0; column < 10; ++column) {
        QCOMPARE(model->flags(revision.sibling(revision.row(), column)),
                 column == 3 ? plain | Qt::ItemIsEditable : plain);
        QCOMPARE(model->flags(model->indexOf(file, column)), plain);
    }
    QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);
    // Editing a file row is refused, in line with its flags.
    QVERIFY(!model->setData(model->indexOf(file), QStringLiteral("x"), Qt::EditRole));
    // The parent index has to be the one in column 0, which indexOf() gives when no column is
    // named.
    QCOMPARE(model->parent(revision), model->indexOf(file));
}

// Each "roles" text is what rolesByKindOfNode() puts together. The numbers in brackets are role
// numbers; the fields below them are 1 or 0, except for the check state, where 2 is Qt::Checked
// and "-" means that the role gave no value. The name of a search node starts with a space, and
// that space belongs to its path too.
void RemoteTreeModelTest::rolesByKindOfNode_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("roles");
    // path | details (52) | device or Archive (78) | shared (97) | check (10) | decoration
    QTest::newRow("device") << "PC" << "anna/PC | 0 | 1 | 0 | - | icon";
    QTest::newRow("Archive") << "Archive" << "anna/Pelto/archive | 0 | 1 | 0 | - | icon";
    QTest::newRow("Trash") << "Trash" << "anna/Pelto/Trash | 0 | 0 | 0 | - | icon";
    QTest::newRow("folder") << "PC/sub" << "anna/PC/sub | 0 | 0 | 0 | - | icon";
    QTest::newRow("shared file") << "PC/shared.txt" << "anna/PC/Docs/shared.txt | 1 | 0 | 1 | - | icon";
    QTest::newRow("revision") << "PC/shared.txt/#1" << "anna/PC/Docs/shared.txt/shared.txt | 1 | 0 | 0 | - | icon";
    QTest::newRow("search node") << "search" << " Search : found | 0 | 0 | 0 | 2 | none";
    QTest::newRow("search result") << "search/#0" << "anna/PC/Docs/found/s0.txt | 1 | 0 | 0 | - | icon";
}

void RemoteTreeModelTest::rolesByKindOfNode()
{
    QFETCH(QString, node);
    auto model = makeModel();
    treeItem *pc = model->rootItem()->child(1);
    ListedFile shared{"shared.txt"};
    shared.publicUri = QStringLiteral("abc123");
    QVERIFY(model->applyListing(pc, model->indexOf(pc), folderListing({"sub"}, {shared})));
    treeItem *file = childNamed(pc, "shared.txt");
    // This history has no older revisions, so it gives one row, number 1. It also carries no
    // public link, yet the file row keeps the one from the folder's listing, as the last check
    // shows.
    QVERIFY(model->applyListing(file, model->indexOf(file), parseListing(fileXml(ListedFile{"shared.txt"}))));
    const int searchRow = model->addSearch(searchResults(3, "s"), QStringLiteral("found"));
    treeItem *search = model->rootItem()->child(searchRow);

    // The exact names are tried before the "PC/" prefix, because "PC/shared.txt/#1" begins with
    // that prefix as well and would otherwise be looked up as a child of PC.
    treeItem *item = nullptr;
    if (node == QLatin1String("search"))
        item = search;
    else if (node == QLatin1String("search/#0"))
        item = search->child(0);
    else if (node == QLatin1String("PC/shared.txt/#1"))
        item = file->child(0);
    else if (node.startsWith(QLatin1String("PC/")))
        item = childNamed(pc, node.mid(3));
    else
        item = childNamed(model->rootItem(), node);
    QVERIFY(item);
    const QModelIndex index = model->indexOf(item);
    // Only the search node answers with a check state; for the other nodes the value is invalid,
    // so that a view draws no check box.
    const QVariant check = index.data(Qt::CheckStateRole);
    const QString roles = QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6")
                              .arg(index.data(treeModel::PathRole).toString())
                              .arg(index.data(treeModel::DetailsRole).toBool())
                              .arg(index.data(treeModel::DeviceOrArchiveRole).toBool())
                              .arg(index.data(treeModel::SharedRole).toBool())
                              .arg(check.isValid() ? check.toString() : QStringLiteral("-"))
                              .arg(index.data(Qt::DecorationRole).value<QIcon>().isNull() ? "none" : "icon");
    QTEST(roles, "roles");
    // Only column 0 carries a decoration and the check state; unknown roles carry nothing.
    QVERIFY(!index.sibling(index.row(), 1).data(Qt::DecorationRole).isValid());
    QVERIFY(!index.sibling(index.row(), 1).data(Qt::CheckStateRole).isValid());
    QVERIFY(!index.data(Qt::UserRole).isValid());
    if (item == file)
        QCOMPARE(item->publicUri(), QStringLiteral("abc123"));
}

// The names are stored when retranslate() runs. They still read "x-" after the translator has been
// removed, and change back only with the second call.
void RemoteTreeModelTest::retranslateRenamesTheFixedNodes()
{
    auto model = makeModel();
    MarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    model->retranslate();
    QCoreApplication::removeTranslator(&translator);
    QStringList names;
    for (const treeItem *child : model->rootItem()->children())
        names << child->name();
    QCOMPARE(names, (QStringList{"x-Recent files", "PC", "x-Links", "x-Archive", "x-Trash"}));
    // One change for each fixed node. The device keeps the name the service gave it and is not
    // announced.
    QCOMPARE(changed.count(), 4);
    // The path stays untranslated, as it is the remote address.
    QCOMPARE(model->rootItem()->child(3)->path(), QStringLiteral("anna/Pelto/archive"));
    model->retranslate();
    QCOMPARE(model->rootItem()->child(0)->name(), QStringLiteral("Recent files"));
}

void RemoteTreeModelTest::unsharedFilesLeaveOnlyLinks()
{
    auto model = makeModel();
    treeItem *links = model->rootItem()->child(2);
    treeItem *pc = model->rootItem()->child(1);
    ListedFile a{"a.txt"};
    a.publicUri = QStringLiteral("p1");
    // Row 0 is "..", so a.txt is row 1 and b.txt row 2. The same file is then listed under PC as a
    // separate node.
    QVERIFY(model->applyListing(links, model->indexOf(links), folderListing({}, {a, ListedFile{"b.txt"}})));
    QVERIFY(model->applyListing(pc, model->indexOf(pc), folderListing({}, {a})));
    QPersistentModelIndex kept(model->indexOf(childNamed(links, "b.txt")));
    QCOMPARE(kept.row(), 2);

    // The call looks at where the item hangs: under PC it changes nothing, under Links it takes
    // the row out. An invalid index as first argument is accepted in both cases.
    model->removeNonLink(QModelIndex(), childNamed(pc, "a.txt"));
    QCOMPARE(childNames(pc), (QStringList{"..", "a.txt"}));
    model->removeNonLink(QModelIndex(), childNamed(links, "a.txt"));
    QCOMPARE(childNames(links), (QStringList{"..", "b.txt"}));
    // A view's index of a later row moves with its row.
    QCOMPARE(kept.row(), 1);
    QCOMPARE(treeModel::itemAt(kept)->name(), QStringLiteral("b.txt"));
}

void RemoteTreeModelTest::takingAChildOutOfRangeIsLogged()
{
    auto model = makeModel();
    plog::Capture capture;
    // With five children the valid rows are 0 to 4, so 5 is the first one outside. The call gives
    // null, takes nothing and logs the row asked for and the count.
    QCOMPARE(model->rootItem()->takeChild(5), nullptr);
    QCOMPARE(capture.lines(), QStringList{"TREEITEM - ATTEMPTING TO REACH CHILD OUT OF BOUNDS 5 >= 5"});
    QCOMPARE(model->rootItem()->childCount(), 5);
}

// A listing larger than a slice: its first rows at once, the others on later turns, each row
// once and in the listing's order, in insertions that follow one another; the node is
// populated (a file row: its revisions loaded), and listingApplied comes, with the last row.
void RemoteTreeModelTest::listingInSlicesArrivesOnceInOrder()
{
    auto model = makeModel();
    // The tester listens to the model's signals and checks at each change that rows, parents and
    // indexes still agree. A mismatch fails the test.
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    model->setListingSliceRowsForTest(3);
    treeItem *pc = model->rootItem()->child(1);
    const QModelIndex pcIndex = model->indexOf(pc);
    QList<ListedFile> files;
    QStringList expected{"..", "2013", "2014"};
    // f4.txt is incomplete and gets no row, so the expected list has 3 + 9 = 12 entries. A refused
    // file in the middle must leave no gap in the row numbers.
    for (int i = 0; i < 10; ++i) {
        files << ListedFile{QStringLiteral("f%1.txt").arg(i), i == 4 ? "INCOMPLETE" : "COMPLETED"};
        if (i != 4)
            expected << files.last().name;
    }
    const PNFolder listing = folderListing({"2013", "2014"}, files);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy applied(model.get(), &treeModel::listingApplied);
    QVERIFY(model->applyListing(pc, pcIndex, listing));
    // The ".." row counts towards the slice, so the first three rows are "..", 2013 and 2014, with
    // no file yet.
    QCOMPARE(childNames(pc), expected.mid(0, 3));
    // While slices are outstanding the node must not pass for populated, although it has children;
    // isApplyingListing() tells the two cases apart.
    QVERIFY(!pc->isPopulated());
    QVERIFY(model->isApplyingListing(pc));
    QCOMPARE(applied.count(), 0);

    // wait() runs the event loop, which lets the later slices be added.
    QVERIFY(applied.wait(5000));
    QCOMPARE(applied.count(), 1);
    QCOMPARE(applied.first().first().value<QModelIndex>(), pcIndex);
    QCOMPARE(childNames(pc), expected);
    QCOMPARE(pc->childKeys(), expected);
    QVERIFY(pc->isPopulated());
    QVERIFY(!model->isApplyingListing(pc));
    int next = 0;
    // Each insertion has to start where the last one ended and hold at most three rows: first and
    // last row differ by less than 3. "next" ends as the number of rows, 12.
    for (const QList<QVariant> &insertion : qAsConst(inserted)) {
        QCOMPARE(insertion.at(0).value<QModelIndex>(), pcIndex);
        QCOMPARE(insertion.at(1).toInt(), next);
        QVERIFY(insertion.at(2).toInt() - next < 3);
        next = insertion.at(2).toInt() + 1;
    }
    QCOMPARE(next, expected.size());
    for (int row = 0; row < pc->childCount(); ++row)
        QCOMPARE(model->index(row, 0, pcIndex).data().toString(), expected.at(row));

    // Listed again, every row is there already: nothing is inserted and the listing is in at once.
    inserted.clear();
    // listingApplied comes before the call returns this time, so a caller has to be ready for it
    // inside applyListing().
    QVERIFY(model->applyListing(pc, pcIndex, listing));
    QCOMPARE(applied.count(), 2);
    QCOMPARE(inserted.count(), 0);
    QVERIFY(!model->isApplyingListing(pc));

    treeItem *file = childNamed(pc, "f0.txt");
    ListedFile history{"f0.txt"};
    history.older = {Rev{4}, Rev{3}, Rev{2, "INCOMPLETE"}, Rev{1}};
    QVERIFY(model->applyListing(file, model->indexOf(file), parseListing(fileXml(history))));
    // No ".." takes a place under a file row, so the first slice is revisions 5, 4 and 3. Revision
    // 2 is refused, and 1 follows with the next slice.
    QCOMPARE(file->childCount(), 3);
    QVERIFY(!file->revisionsLoaded());
    QVERIFY(applied.wait(5000));
    QCOMPARE(applied.last().first().value<QModelIndex>(), model->indexOf(file));
    QCOMPARE(childNames(file), (QStringList{"f0.txt #5", "f0.txt #4", "f0.txt #3", "f0.txt #1"}));
    QVERIFY(file->revisionsLoaded());
}

// A second listing of the node while the first is being added takes over: the rows the first
// added stay, the second's follow, each once, and listingApplied comes once, for the second.
void RemoteTreeModelTest::listingAgainWhileSlicesAreAdded()
{
    auto model = makeModel();
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    model->setListingSliceRowsForTest(3);
    treeItem *pc = model->rootItem()->child(1);
    const QModelIndex pcIndex = model->indexOf(pc);
    QList<ListedFile> first;
    for (int i = 0; i < 8; ++i)
        first << ListedFile{QStringLiteral("a%1.txt").arg(i)};
    QSignalSpy applied(model.get(), &treeModel::listingApplied);
    QVERIFY(model->applyListing(pc, pcIndex, folderListing({}, first)));
    // Five of the eight files, a2 to a7 without counting those already in, are still to come when
    // the second listing starts.
    QCOMPARE(childNames(pc), (QStringList{"..", "a0.txt", "a1.txt"}));

    // Repeats a0 and a1, which are in already, and names a5, which the first listing had not
    // reached. a5 comes after c.txt, in the second listing's order; a2, a3, a4, a6 and a7 do not
    // come at all.
    QVERIFY(model->applyListing(pc, pcIndex,
                                folderListing({"new"}, {ListedFile{"a1.txt"}, ListedFile{"b.txt"}, ListedFile{"a0.txt"},
                                                        ListedFile{"c.txt"}, ListedFile{"a5.txt"}})));
    QVERIFY(applied.wait(5000));
    QVERIFY(!model->isApplyingListing(pc));
    // Further turns give a slice left over from the first listing the chance to show itself by a
    // row or a second signal.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(applied.count(), 1);
    QCOMPARE(childNames(pc), (QStringList{"..", "a0.txt", "a1.txt", "new", "b.txt", "c.txt", "a5.txt"}));
    QVERIFY(pc->isPopulated());
}

// The values ending in "search" work on a search result, the others on the folder "sub" under PC.
// "invalidate" is the one case where the node itself lives on.
void RemoteTreeModelTest::slicesStopWhenTheirNodeGoes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the node invalidated") << "invalidate";
    QTest::newRow("its parent invalidated") << "invalidate parent";
    QTest::newRow("its parent cleared past the model") << "clear parent";
    QTest::newRow("its search removed") << "remove search";
    QTest::newRow("its search replaced") << "replace search";
    QTest::newRow("the model released") << "release model";
}

// The rest of a listing goes with its node, its rows or its model: nothing more is inserted,
// no listingApplied comes, and no slice reaches a released node (the sanitizers would see it).
void RemoteTreeModelTest::slicesStopWhenTheirNodeGoes()
{
    QFETCH(QString, how);
    auto model = makeModel();
    model->setListingSliceRowsForTest(2);
    treeItem *pc = model->rootItem()->child(1);
    QVERIFY(model->applyListing(pc, model->indexOf(pc), folderListing({"sub"}, {})));
    treeItem *node = nullptr;
    PNFolder listing;
    if (how.endsWith(QLatin1String("search"))) {
        // A search result is a file row: its listing brings its revisions.
        const int row = model->addSearch(searchResults(2, "s"), QStringLiteral("term"));
        node = model->rootItem()->child(row)->child(0);
        ListedFile history{"s0.txt"};
        history.older = {Rev{3}, Rev{2}, Rev{1}};
        // Four revisions, 4 to 1, so two remain after a first slice of two.
        listing = parseListing(fileXml(history));
    } else {
        node = childNamed(pc, "sub");
        // Six rows with the "..", so four remain after the first slice.
        listing = folderListing({"x", "y", "z"}, {ListedFile{"1.txt"}, ListedFile{"2.txt"}});
    }
    // Turns null when the node is destroyed, which a plain pointer could not tell.
    QPointer<treeItem> watched = node;
    QSignalSpy applied(model.get(), &treeModel::listingApplied);
    QVERIFY(model->applyListing(node, model->indexOf(node), listing));
    QVERIFY(model->isApplyingListing(node));
    QCOMPARE(node->childCount(), 2);

    // Set up after the first slice, so that it counts just what comes later.
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    if (how == QLatin1String("invalidate"))
        model->invalidateRow(model->indexOf(node));
    else if (how == QLatin1String("invalidate parent"))
        model->invalidateRow(model->indexOf(pc));
    else if (how == QLatin1String("clear parent"))
        pc->clearChildren();
    else if (how == QLatin1String("release model"))
        model.reset();
    else if (how == QLatin1String("remove search"))
        QVERIFY(model->setData(model->index(5, 0), 0, treeModel::RemoveSearchRole));
    else
        QCOMPARE(model->addSearch(searchResults(1, "t"), QStringLiteral("term")), 5);
    // Slices arrive on event loop turns, and the four remaining rows would need two of them.
    // processEvents() outside a running event loop leaves deleteLater() undone, so those deletions
    // are sent by hand.
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(applied.count(), 0);
    if (how != QLatin1String("invalidate")) {
        QVERIFY(watched.isNull());
        return;
    }
    QVERIFY(!model->isApplyingListing(node));
    QCOMPARE(node->childCount(), 0);
    QVERIFY(!node->isPopulated());
    // Nothing of the dropped listing may stand in the way: applied again, it brings all six rows.
    QVERIFY(model->applyListing(node, model->indexOf(node), listing));
    QVERIFY(applied.wait(5000));
    QCOMPARE(childNames(node), (QStringList{"..", "x", "y", "z", "1.txt", "2.txt"}));
}

// A second term leaves one search node, the last under the root; the same term replaces its
// node; the check role removes it and tells the search box.
void RemoteTreeModelTest::oneSearchNodeAtTheEnd()
{
    // Searches are added by term, and addSearch() returns the row of the new node: 5, right after
    // the five fixed ones.
    auto model = makeModel();
    const auto rootNames = [&] {
        QStringList out;
        for (const treeItem *child : model->rootItem()->children())
            out << child->name();
        return out;
    };
    const QStringList fixed{"Recent files", "PC", "Links", "Archive", "Trash"};
    QCOMPARE(model->addSearch(searchResults(2, "a"), "alpha"), 5);
    QCOMPARE(rootNames(), fixed + QStringList{" Search : alpha"});
    treeItem *alpha = model->rootItem()->child(5);
    QCOMPARE(alpha->title(), QStringLiteral("Found 2 files for \"alpha\""));
    QCOMPARE(alpha->path(), QStringLiteral(" Search : alpha"));
    QCOMPARE(alpha->child(1)->path(), QStringLiteral("anna/PC/Docs/found/a1.txt"));
    // path() gives a result's full address, while remotePath() is empty for it.
    QVERIFY(alpha->child(1)->remotePath().isEmpty());

    QCOMPARE(model->addSearch(searchResults(3, "b"), "beta"), 5);
    QCOMPARE(rootNames(), fixed + QStringList{" Search : beta"});
    QCOMPARE(model->searchTerms(), QStringList{"beta"});

    // The old node is watched instead of touched, as it may be gone at any turn of the event loop
    // after the next call.
    QPointer<treeItem> replaced = model->rootItem()->child(5);
    QCOMPARE(model->addSearch(searchResults(1, "c"), "beta"), 5);
    QCOMPARE(rootNames(), fixed + QStringList{" Search : beta"});
    QCOMPARE(model->rootItem()->child(5)->childCount(), 1);
    QTRY_VERIFY(replaced.isNull()); // released later

    QSignalSpy removed(model.get(), &treeModel::removedSearch);
    // The signal carries the bare term "beta", not the node's name with its " Search : " in front,
    // so the listener can compare it with what was typed.
    QVERIFY(model->setData(model->index(5, 0), int(Qt::Unchecked), treeModel::RemoveSearchRole));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().first().toString(), QStringLiteral("beta"));
    QCOMPARE(rootNames(), fixed);
    // Only a search node is removed that way.
    QVERIFY(!model->setData(model->index(4, 0), int(Qt::Unchecked), treeModel::RemoveSearchRole));
    QCOMPARE(rootNames(), fixed);
}

// After a removal, and after a node was renamed by a further page, the same and other terms
// show again (the node's old name, or an older term, would keep them out).
void RemoteTreeModelTest::removedSearchCanBeSearchedAgain()
{
    auto model = makeModel();
    QCOMPARE(model->addSearch(searchResults(100, "a"), "alpha"), 5);
    treeItem *alpha = model->rootItem()->child(5);
    // The added page renames the node: its name now ends in a space, and so no longer equals the
    // one built from the term.
    model->appendSearchResults(searchResults(5, "more"), "alpha", alpha);
    QCOMPARE(alpha->name(), QStringLiteral(" Search : alpha "));
    QCOMPARE(alpha->childCount(), 105);

    // The replacement has to find the renamed node. If it looked for the plain name, a second
    // search node would stay and the root would have seven rows.
    QCOMPARE(model->addSearch(searchResults(1, "a"), "alpha"), 5);
    QCOMPARE(model->rootItem()->childCount(), 6);
    QCOMPARE(model->rootItem()->child(5)->name(), QStringLiteral(" Search : alpha"));

    // Once a search is removed its term must be forgotten too; otherwise "alpha" would count as
    // shown when it is searched a second time below.
    QVERIFY(model->setData(model->index(5, 0), 0, treeModel::RemoveSearchRole));
    QCOMPARE(model->addSearch(searchResults(1, "g"), "gamma"), 5);
    QCOMPARE(model->rootItem()->child(5)->name(), QStringLiteral(" Search : gamma"));
    QVERIFY(model->setData(model->index(5, 0), 0, treeModel::RemoveSearchRole));
    QCOMPARE(model->addSearch(searchResults(1, "a"), "alpha"), 5);
    QCOMPARE(model->rootItem()->childCount(), 6);
    QCOMPARE(model->searchTerms(), QStringList{"alpha"});
}

// A full page holds 100 results, and "drawn" is the row painted. With 100 rows the last ten are 90
// to 99, so 90 asks and 89 does not. It is the last page that decides, not the total: 100 + 100 +
// 60 + 40 makes 300, and row 295 is among the last ten, but the page of 40 was short, so nothing
// is asked.
void RemoteTreeModelTest::askingForMoreResults_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<int>("drawn");
    QTest::addColumn<int>("asks");
    QTest::newRow("100, the first of the last ten") << 100 << QList<int>{} << 90 << 1;
    QTest::newRow("100, the last") << 100 << QList<int>{} << 99 << 1;
    QTest::newRow("100, the eleventh from the end") << 100 << QList<int>{} << 89 << 0;
    QTest::newRow("150") << 150 << QList<int>{} << 145 << 0;
    QTest::newRow("a short first page") << 40 << QList<int>{} << 39 << 0;
    QTest::newRow("a second full page") << 100 << QList<int>{100} << 195 << 1;
    QTest::newRow("an empty last page") << 100 << QList<int>{0} << 95 << 0;
    QTest::newRow("a short last page") << 100 << QList<int>{100, 60, 40} << 295 << 0;
}

// The next page is asked for once per drawing of one of the last rows, queued; never after a
// short page, or the node would ask again on every repaint.
void RemoteTreeModelTest::askingForMoreResults()
{
    QFETCH(int, first);
    QFETCH(QList<int>, pages);
    QFETCH(int, drawn);
    auto model = makeModel();
    const int row = model->addSearch(searchResults(first, "r"), "term");
    treeItem *node = model->rootItem()->child(row);
    int n = first;
    for (int page : pages) {
        // The running total goes into the prefix, which keeps names apart across pages: the second
        // page after 100 results starts with p100-0.txt.
        model->appendSearchResults(searchResults(page, QStringLiteral("p%1-").arg(n)), "term", node);
        n += page;
    }
    QCOMPARE(node->childCount(), n);
    QSignalSpy more(node, &treeItem::searchMorePlease);
    const QModelIndex index = model->index(drawn, 0, model->index(row, 0));
    // Asking for the decoration stands for drawing the row, and is what sets off the request.
    QVERIFY(!index.data(Qt::DecorationRole).value<QIcon>().isNull());
    // Nothing may be sent from within data(): the model must not change while a view is painting.
    // The signal comes on the next turn.
    QCOMPARE(more.count(), 0);
    QCoreApplication::processEvents();
    QTEST(more.count(), "asks");
    // The display text of the same row does not count as drawing, so the number of requests stays
    // the same.
    index.data(Qt::DisplayRole);
    QCoreApplication::processEvents();
    QTEST(more.count(), "asks");
}

void RemoteTreeModelTest::thumbnailIsAskedOnceAndArrives()
{
    auto model = makeModel();
    treeItem *pc = model->rootItem()->child(1);
    ListedFile photo{"photo.jpg"};
    photo.mime = QStringLiteral("image/jpeg");
    QVERIFY(model->applyListing(pc, model->indexOf(pc), folderListing({}, {photo, ListedFile{"text.txt"}})));
    const QModelIndex index = model->indexOf(childNamed(pc, "photo.jpg"));
    QSignalSpy asks(model.get(), &treeModel::startLoadingPlease);
    // The first drawing gives the icon of the file's type and asks for the thumbnail.
    const QRgb mimeIcon = centreColour(index.data(Qt::DecorationRole).value<QIcon>());
    // Drawn again while the answer is out, and a text file drawn too: neither adds a request, so
    // the count stays 1.
    index.data(Qt::DecorationRole);
    model->indexOf(childNamed(pc, "text.txt")).data(Qt::DecorationRole);
    QCOMPARE(asks.count(), 1);
    QCOMPARE(m_loader->pendingRequests(), QStringList{smallThumbnailUrl("anna/PC/Docs/photo.jpg")});
    QVERIFY(model->pendingThumbnails().contains(QStringLiteral("anna/PC/Docs/photo.jpg")));

    // An answer for another file, or for a picture that is not there, changes nothing.
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    // The loader's signal is sent by hand, as no service answers. Path and md5 are right, but
    // nothing is in the cache yet, so the row is left as it is and keeps waiting.
    emit m_loader->gotImage(QStringLiteral("anna/PC/Docs/photo.jpg"), photo.md5);
    QCOMPARE(changed.count(), 0);
    cacheThumbnail(photo.md5, Qt::red);
    // The picture is now in the cache, but the path is that of another file. The row is found by
    // path, not by md5.
    emit m_loader->gotImage(QStringLiteral("anna/PC/Docs/other.jpg"), photo.md5);
    QCOMPARE(changed.count(), 0);

    // With path and picture both in place, the row is announced once and leaves the pending list.
    emit m_loader->gotImage(QStringLiteral("anna/PC/Docs/photo.jpg"), photo.md5);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().value<QModelIndex>(), index);
    QVERIFY(model->pendingThumbnails().isEmpty());
    QCOMPARE(centreColour(index.data(Qt::DecorationRole).value<QIcon>()), QColor(Qt::red).rgb());
    // Makes sure the colour check above means something: the type's icon was not red to begin
    // with.
    QVERIFY(mimeIcon != QColor(Qt::red).rgb());
    QCOMPARE(asks.count(), 1);
}

void RemoteTreeModelTest::cachedThumbnailIsTakenAtOnce()
{
    auto model = makeModel();
    treeItem *pc = model->rootItem()->child(1);
    ListedFile photo{"photo.png"};
    photo.mime = QStringLiteral("image/png");
    cacheThumbnail(photo.md5, Qt::blue);
    // A second picture under another sum shows that the file's own md5 picks the thumbnail.
    cacheThumbnail(QStringLiteral("ffffffffffffffffffffffffffffffff"), Qt::green);
    QVERIFY(model->applyListing(pc, model->indexOf(pc), folderListing({}, {photo})));
    QSignalSpy asks(model.get(), &treeModel::startLoadingPlease);
    const QModelIndex index = model->indexOf(childNamed(pc, "photo.png"));
    QCOMPARE(centreColour(index.data(Qt::DecorationRole).value<QIcon>()), QColor(Qt::blue).rgb());
    // The cache is looked at before anything is asked for, so neither the model's signal nor a
    // network request follows.
    QCOMPARE(asks.count(), 0);
    QVERIFY(m_loader->pendingRequests().isEmpty());
    QVERIFY(childNamed(pc, "photo.png")->iconLoaded());
}

// A thumbnail that cannot be read: taken from the cache it gives the picture icon and leaves
// the cache; arriving as an answer it leaves the row waiting.
void RemoteTreeModelTest::unreadableThumbnails()
{
    auto model = makeModel();
    treeItem *pc = model->rootItem()->child(1);
    ListedFile cached{"cached.jpg"};
    cached.mime = QStringLiteral("image/jpeg");
    ListedFile arriving{"arriving.tiff"};
    arriving.mime = QStringLiteral("image/tiff");
    arriving.md5 = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    QVERIFY(model->applyListing(pc, model->indexOf(pc), folderListing({}, {cached, arriving})));
    // Stored after the listing and before the first drawing, which is when the cache is read.
    cacheUnreadableThumbnail(cached.md5);

    plog::Capture capture;
    const QIcon icon = model->indexOf(childNamed(pc, "cached.jpg")).data(Qt::DecorationRole).value<QIcon>();
    QCOMPARE(centreColour(icon), centreColour(QIcon(QStringLiteral(":images/mime/32/image"))));
    // The unreadable entry is dropped, so it cannot be taken from the cache again, while the row
    // counts as loaded and keeps the picture icon.
    QVERIFY(!m_loader->isCached(cached.md5, ImageLoader::SmallThumbnail));
    QVERIFY(childNamed(pc, "cached.jpg")->iconLoaded());
    QVERIFY(!capture.contains(QStringLiteral("LOADED ICON IS NULL")));

    const QModelIndex waiting = model->indexOf(childNamed(pc, "arriving.tiff"));
    waiting.data(Qt::DecorationRole);
    cacheUnreadableThumbnail(arriving.md5);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    // Other than with the cached one above, the row stays pending and marked as requested, and no
    // change is announced.
    emit m_loader->gotImage(QStringLiteral("anna/PC/Docs/arriving.tiff"), arriving.md5);
    QCOMPARE(changed.count(), 0);
    QVERIFY(model->pendingThumbnails().contains(QStringLiteral("anna/PC/Docs/arriving.tiff")));
    QVERIFY(childNamed(pc, "arriving.tiff")->iconRequested());
    // Drawn again, it does not ask a second time.
    QSignalSpy asks(model.get(), &treeModel::startLoadingPlease);
    waiting.data(Qt::DecorationRole);
    QCOMPARE(asks.count(), 0);
}

// Rows asked for whose node has gone by the time the picture arrives: a removed search and a
// folder listed anew (run under the sanitizers, this would read freed nodes).
void RemoteTreeModelTest::answerForARemovedRowIsIgnored()
{
    auto model = makeModel();
    const int row = model->addSearch(searchResults(2, "img", QStringLiteral("image/png")), "pictures");
    const QModelIndex result = model->index(0, 0, model->index(row, 0));
    // Drawing the result is what puts it on the pending list. It is named img0.txt, so the request
    // follows from the mime type, not from the ending.
    result.data(Qt::DecorationRole);
    const QString searchKey = QStringLiteral("anna/PC/Docs/found/img0.txt");
    QVERIFY(model->pendingThumbnails().contains(searchKey));

    treeItem *pc = model->rootItem()->child(1);
    ListedFile photo{"photo.png"};
    photo.mime = QStringLiteral("image/png");
    QVERIFY(model->applyListing(pc, model->indexOf(pc), folderListing({}, {photo})));
    model->indexOf(childNamed(pc, "photo.png")).data(Qt::DecorationRole);

    // The two ways a waiting row can go: its search node is removed, or its folder is emptied.
    QVERIFY(model->setData(model->index(row, 0), 0, treeModel::RemoveSearchRole));
    model->invalidateRow(model->indexOf(pc));
    // Carries out the postponed deletions now, so that the nodes are really gone before the
    // answers come.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Holds both for an entry that has been taken out and for one whose index has become invalid,
    // as value() gives an invalid index for a missing key.
    QVERIFY(!model->pendingThumbnails().value(searchKey).isValid());

    // The picture is put in the cache so that the answers below are complete; a missing row is
    // then the one reason left for nothing to change.
    cacheThumbnail(photo.md5, Qt::red);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    emit m_loader->gotImage(searchKey, photo.md5);
    emit m_loader->gotImage(QStringLiteral("anna/PC/Docs/photo.png"), photo.md5);
    QCOMPARE(changed.count(), 0);
}

// Supplies main() with an application object, which the pixmaps and icons used here need before
// they can be created.
QTEST_MAIN(RemoteTreeModelTest)
#include "remotetreemodel.moc"
