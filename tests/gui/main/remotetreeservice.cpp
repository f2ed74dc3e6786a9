// The remote file tree filled from the local service over TLS: the account's listing, then
// a device, a backup folder, a sub-folder and a file fetched with the browser's GET task, as
// the main window asks for them; the requests read back from the service's record, and a
// picture of the tree in a view.
#include "pnmodelfilterproxy.h"
#include "treeitem.h"
#include "treemodel.h"

#include "getpftptask.h"
#include "pnfolder.h"
#include "pnsettings.h"

#include "appstatefixture.h"
#include "localservice.h"
#include "screenshot.h"
#include "servicefixture.h"
#include "servicelisting.h"

#include <QHeaderView>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTableView>
#include <QThreadPool>
#include <QTreeView>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret words");

QJsonObject file(const QString &path, const QString &content, const QString &mime,
                 const QString &state = QStringLiteral("COMPLETED"))
{
    return QJsonObject{{"device", "PC"},   {"mountpoint", "Docs"}, {"path", path},
                       {"content", content}, {"mime", mime},       {"state", state},
                       {"modified", 1403031352}};
}

QStringList childNames(const treeItem *node)
{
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

}

class RemoteTreeServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void browseFromTheAccountToAFilesRevisions();
    void largeFolderArrivesInSlicesInTheFileTable();

private:
    // The listing of a remote path as the browser asks for it; false with a warning when
    // the request fails or the reply does not parse.
    bool list(const QString &path, PNFolder *folder);

    std::unique_ptr<LocalService> m_service;
    QNetworkAccessManager *m_manager = nullptr;
};

void RemoteTreeServiceTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess(false));
    testApplicationState();
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
    QVERIFY(m_service->adminJson("POST", "/admin/accounts/anna/devices", {{"name", "Laptop"}, {"type", "LAPTOP"}}) == 201);
    QVERIFY(m_service->addFiles(kUser, QJsonArray{file("a.txt", "hello", "text/plain"),
                                                  file("b.txt", "half", "text/plain", "INCOMPLETE"),
                                                  file("photo.jpg", "not really a picture", "image/jpeg"),
                                                  file("Letters/to bank.txt", "first", "text/plain"),
                                                  file("Letters/2014/old.txt", "old", "text/plain")}));
    // Two more uploads of the same file make its second and third revision.
    QVERIFY(m_service->addFiles(kUser, QJsonArray{file("Letters/to bank.txt", "second draft", "text/plain")}));
    QVERIFY(m_service->addFiles(kUser, QJsonArray{file("Letters/to bank.txt", "the letter as sent", "text/plain")}));
    QVERIFY(m_service->adminJson("POST", "/admin/accounts/anna/mountpoints",
                                 {{"device", "PC"}, {"name", "Old"}, {"deleted", true}})
            == 201);
    QVERIFY(ServiceFixture::freshTaskSession(*m_service, kUser, kPassword));
    PNSettings::instance()->setUname(kUser);
    m_manager = new QNetworkAccessManager(this);
    QVERIFY(m_service->clearRequests());
}

bool RemoteTreeServiceTest::list(const QString &path, PNFolder *folder)
{
    return fetchListing(path, m_manager, folder);
}

// Each level's rows as the service lists them: the sync device hidden, the deleted backup
// folder marked, the incomplete file left out, and the three revisions of a file uploaded
// three times; each node's path is the request that lists it.
void RemoteTreeServiceTest::browseFromTheAccountToAFilesRevisions()
{
    PNFolder folder;
    QVERIFY(list(kUser, &folder));
    treeModel model(folder);
    treeItem *root = model.rootItem();
    // In the order of the reply: the laptop was registered before the first upload made "PC".
    QCOMPARE(childNames(root), (QStringList{"Recent files", "Laptop", "PC", "Links", "Archive", "Trash"}));
    QStringList paths;
    for (const treeItem *node : root->children())
        paths << node->path() + QStringLiteral(" | ") + node->title() + QStringLiteral(" | ") + node->iconPath();
    QCOMPARE(paths, (QStringList{"anna/Pelto/Latest | Latest | :images/mime/32/recent_files",
                                 "anna/Laptop | anna/Laptop | :/images/laptop",
                                 "anna/PC | anna/PC | :/images/workstation",
                                 "anna/Pelto/Links | Links | :images/mime/32/public_files",
                                 "anna/Pelto/archive | Archive | :images/mime/32/archiver",
                                 "anna/Pelto/Trash | Trash | :images/mime/32/trashcan"}));
    QCOMPARE(root->name(), kUser);

    treeItem *pc = childNamed(root, "PC");
    QVERIFY(list(pc->path(), &folder));
    QVERIFY(model.applyListing(pc, model.indexOf(pc), folder));
    QCOMPARE(childNames(pc), (QStringList{"..", "Docs", "Old (deleted)"}));

    treeItem *docs = childNamed(pc, "Docs");
    QVERIFY(list(docs->path(), &folder));
    QVERIFY(model.applyListing(docs, model.indexOf(docs), folder));
    QStringList docsRows = childNames(docs);
    std::sort(docsRows.begin() + 2, docsRows.end());
    QCOMPARE(docsRows, (QStringList{"..", "Letters", "a.txt", "photo.jpg"}));

    treeItem *letters = childNamed(docs, "Letters");
    QVERIFY(list(letters->path(), &folder));
    QVERIFY(model.applyListing(letters, model.indexOf(letters), folder));
    QCOMPARE(childNames(letters), (QStringList{"..", "2014", "to bank.txt"}));

    treeItem *letter = childNamed(letters, "to bank.txt");
    QCOMPARE(letter->remotePath(), QStringLiteral("anna/PC/Docs/Letters/to bank.txt"));
    // A folder listing carries each file's current revision only.
    QCOMPARE(model.indexOf(letter, 6).data().toString(), QStringLiteral("1"));
    QVERIFY(list(letter->path(), &folder));
    QVERIFY(model.applyListing(letter, model.indexOf(letter), folder));
    QCOMPARE(childNames(letter), (QStringList{"to bank.txt #3", "to bank.txt #2", "to bank.txt #1"}));
    QCOMPARE(model.indexOf(letter->child(2), 2).data().toString(), QStringLiteral("0.00 KB"));
    QCOMPARE(letter->child(0)->size(), qint64(18));

    QStringList sent;
    for (const LocalService::Request &request : m_service->requests())
        sent << QStringLiteral("%1 %2 %3 %4").arg(request.method, request.rawPath, QString::number(request.status), request.authUser);
    QCOMPARE(sent, (QStringList{"GET /pfs/anna 200 anna", "GET /pfs/anna/PC 200 anna", "GET /pfs/anna/PC/Docs 200 anna",
                                "GET /pfs/anna/PC/Docs/Letters 200 anna",
                                "GET /pfs/anna/PC/Docs/Letters/to%20bank.txt 200 anna"}));
    QVERIFY(m_service->origin().startsWith(QLatin1String("https://")));

    QTreeView view;
    view.setObjectName(QStringLiteral("remoteTree"));
    view.setModel(&model);
    for (int column : {1, 4, 5, 7, 8, 9})
        view.setColumnHidden(column, true);
    for (const treeItem *open : {pc, docs, letters, letter})
        view.expand(model.indexOf(open));
    view.header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view.header()->setStretchLastSection(false);
    view.resize(640, 480);
    view.show();
    QVERIFY(saveScreenshot(&view, QStringLiteral("remote-tree")));
}

// A backup folder of the service too large for one slice, shown in the file table as the main
// window shows a folder: the first rows at once, then each of the reply's completed files once,
// in the reply's order, and the table's last row once listingApplied came. The reply's handler
// lets go of the parsed listing at once, as a reply handler does, so that the rows still to
// come live in the model alone.
void RemoteTreeServiceTest::largeFolderArrivesInSlicesInTheFileTable()
{
    constexpr int kFiles = 4200;
    constexpr int kSliceRows = 1500;
    QJsonArray batch;
    for (int i = 0; i < kFiles; ++i) {
        batch.append(QJsonObject{{"device", "PC"},
                                 {"mountpoint", "Many"},
                                 {"path", QStringLiteral("file %1.txt").arg(i, 4, 10, QLatin1Char('0'))},
                                 {"content", QStringLiteral("content %1").arg(i)},
                                 {"mime", "text/plain"},
                                 {"state", i % 100 == 7 ? "INCOMPLETE" : "COMPLETED"},
                                 {"modified", 1403031352 + i}});
    }
    QVERIFY(m_service->addFiles(kUser, batch));
    PNFolder folder;
    QVERIFY(list(kUser, &folder));
    treeModel model(folder);
    model.setListingSliceRowsForTest(kSliceRows);
    treeItem *pc = childNamed(model.rootItem(), "PC");
    QVERIFY(list(pc->path(), &folder));
    QVERIFY(model.applyListing(pc, model.indexOf(pc), folder));
    treeItem *many = childNamed(pc, "Many");
    QVERIFY(many);

    pnModelFilterProxy proxy(2);
    proxy.setSourceModel(&model);
    QTableView table;
    table.setObjectName(QStringLiteral("tableView"));
    table.setModel(&proxy);
    table.setRootIndex(proxy.mapFromSource(model.indexOf(many)));
    table.resize(640, 480);
    table.show();
    QVERIFY(list(many->path(), &folder));
    QStringList expected{".."};
    for (const PNFile &file : folder.files()) {
        if (file.state() == QLatin1String("COMPLETED"))
            expected << file.name();
    }
    QCOMPARE(expected.size(), kFiles - kFiles / 100 + 1);

    QSignalSpy applied(&model, &treeModel::listingApplied);
    QVERIFY(model.applyListing(many, model.indexOf(many), folder));
    folder = PNFolder();
    QCOMPARE(many->childCount(), kSliceRows);
    QVERIFY(!many->isPopulated());
    QVERIFY(applied.wait(20000));
    QCOMPARE(applied.count(), 1);
    QCOMPARE(childNames(many), expected);
    QVERIFY(many->isPopulated());
    QCOMPARE(proxy.rowCount(table.rootIndex()), expected.size());
    const QModelIndex last = proxy.index(expected.size() - 1, 0, table.rootIndex());
    QCOMPARE(last.data().toString(), expected.last());
    table.scrollTo(last);
    QVERIFY(!table.visualRect(last).isEmpty());
    QThreadPool::globalInstance()->waitForDone();
}

QTEST_MAIN(RemoteTreeServiceTest)
#include "remotetreeservice.moc"
