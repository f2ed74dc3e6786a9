// The file detail and shared-file dialogs against the local service over TLS, with the
// controller's download component. The test answers the dialogs as the main window does: a
// file's revisions through its listing (GetPFTPTask, applyListing, modelRefreshed), Download
// through the download wizard, Share through the shared-file dialog and the share request,
// Unshare through the unshare request. An image with three revisions in a folder of four
// images: its second revision restored (md5sum), its public link shown as the service stored
// it and carried by the next listing, then dropped again; a refused share shows its failure.
#include "pndownloadwizardcontinue.h"
#include "pnfiledetaildialog.h"
#include "psharedfiledialog.h"
#include "treeitem.h"
#include "treemodel.h"

#include "controller/components.h"
#include "controller/pncontroller.h"
#include "getpftptask.h"
#include "pdownloadguimodel.h"
#include "pnfile.h"
#include "pnsettings.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "localservice.h"
#include "screenshot.h"
#include "servicefixture.h"
#include "restoreservice.h"
#include "servicelisting.h"
#include "testtmp.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("detail pass");
// An upper bound in milliseconds for waits that depend on the service; the polling macros go on as
// soon as their condition holds.
constexpr int kWaitMs = 60000;
// Oldest first, in upload order, so entry i is revision i + 1: kRevisions[1] holds the bytes of
// revision 2.
const QByteArray kRevisions[] = {"the first beach", "the beach, cropped", "the beach as it is now"};

// Base64 lets any bytes travel in a JSON string. The content is short text; only the mime type
// marks it as an image.
QJsonObject photoJson(const QString &name, const QByteArray &bytes)
{
    return QJsonObject{{"device", "PC"}, {"mountpoint", "Photos"}, {"path", name}, {"mime", "image/jpeg"},
                       {"content_b64", QString::fromLatin1(bytes.toBase64())}};
}

// Lower case hex, the form md5sum prints, so the two can be compared as strings.
QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

}

// Plays the main window's side of both dialogs, as its slots do.
class MainWindowPart : public QObject
{
    Q_OBJECT

public:
    // All three pointers are borrowed. The part has to be destroyed before the model and the
    // window, because its slots use both when a late answer comes in.
    MainWindowPart(treeModel *model, QNetworkAccessManager *manager, QWidget *window)
        : m_model(model), m_manager(manager), m_window(window)
    {
    }

    // Closes the circle for revisions: the dialog asks through loadRevisions, and the answer comes
    // back to it through modelRefreshed. Call it before the dialog is shown, so that no early
    // signal is lost.
    void watch(pnFileDetailDialog *dialog)
    {
        connect(dialog, &pnFileDetailDialog::loadRevisions, this, &MainWindowPart::loadRevisions);
        connect(this, &MainWindowPart::modelRefreshed, dialog, &pnFileDetailDialog::modelRefreshed);
        connect(dialog, &pnFileDetailDialog::startDownloading, this, &MainWindowPart::startDownloading);
        connect(dialog, &pnFileDetailDialog::startSharing, this, &MainWindowPart::startSharing);
        connect(dialog, &pnFileDetailDialog::stopSharing, this, &MainWindowPart::stopSharing);
    }

    // Both dialogs are children of the window and are deleted once the user closes them, so these
    // pointers turn null by themselves.
    QPointer<pnDownloadWizardContinue> wizard;
    QPointer<PSharedFileDialog> shareDialog;
    // Share requests answered, and unshare requests answered.
    int shareAnswers = 0;

signals:
    void modelRefreshed(const QModelIndex &index);

public slots:
    // The file's listing holds its revisions.
    void loadRevisions(const QString &key, const QModelIndex &index)
    {
        // The answer arrives later, when rows may have moved or gone. A persistent index follows
        // its row and turns invalid if the row is removed, which the check below relies on.
        const QPersistentModelIndex file = index;
        get(key, {}, [this, file](PFTP::GetPFTPTask *task) {
            QXmlStreamReader reader(task->result().toByteArray());
            const PNFolder folder(&reader);
            if (!task->isSuccess() || folder.hasError() || !file.isValid())
                return;
            // The rows have to be in the model before the signal goes out, as the dialog looks for
            // them there when told. On the early return above nothing is emitted, and a waiting
            // test runs into its timeout.
            m_model->applyListing(treeModel::itemFromIndex(file), file, folder);
            emit modelRefreshed(file);
        });
    }

    void startDownloading(const QModelIndex &revision)
    {
        wizard = new pnDownloadWizardContinue(m_model, {revision}, m_window->width(), m_window->height(), m_window);
        // The wizard only announces its queue; this connection hands it to the shared download
        // model. It has to exist before the start button can be pressed.
        connect(wizard, &pnDownloadWizardContinue::committedQueue, downloadGuiModelInstance(),
                &PDownload::PDownloadGuiModel::queueComitted);
        connect(wizard, &pnDownloadWizardContinue::closedByUser, wizard, &QObject::deleteLater);
        wizard->setMountPointList({});
        wizard->prepareDownload();
        wizard->show();
    }

    void startSharing(const QModelIndex &, treeItem *node)
    {
        shareDialog = new PSharedFileDialog(node->name(), node->path(), m_window->width(), m_window->height(), m_window);
        // The tests press nothing in this dialog before the request goes out, so the request comes
        // from the dialog itself and the connection has to stand before show().
        connect(shareDialog, &PSharedFileDialog::shareFile, this, &MainWindowPart::getShareRequestPrepare);
        connect(shareDialog, &PSharedFileDialog::closedByUser, shareDialog, &QObject::deleteLater);
        shareDialog->show();
    }

    // Opens no dialog: the answer is counted, and passed on only if a shared-file dialog is still
    // there.
    void stopSharing(const QModelIndex &, treeItem *node) { getShareRequestPrepare(node->path(), false); }

    void getShareRequestPrepare(const QString &path, bool share)
    {
        // Ends up in the query, for example GET /pfs/anna/PC/Photos/b.jpg?mode=enableShare, which
        // the tests look up in the service's request lines.
        const QString mode = share ? QStringLiteral("enableShare") : QStringLiteral("disableShare");
        get(path, {{QStringLiteral("mode"), mode}}, [this, path](PFTP::GetPFTPTask *task) {
            QXmlStreamReader reader(task->result().toByteArray());
            const PNFile file(&reader);
            // A reply that arrives but can't be parsed counts as a failure as well. The dialog
            // gets the flag along with whatever the file object holds.
            const bool failed = !task->isSuccess() || reader.hasError();
            ++shareAnswers;
            if (shareDialog)
                shareDialog->gotShareInformation(path, file.publicURI(), file.hasPublicURI(), failed);
        });
    }

private:
    // Runs one GET and passes the finished task to answer, which must read the result at once
    // because the task is then deleted. The task is a child of this part and the connection has
    // the part as its context, so destroying the part also drops answers still outstanding.
    template <typename Answer>
    void get(const QString &path, const QHash<QString, QString> &query, Answer answer)
    {
        auto *task = new PFTP::GetPFTPTask(path, m_manager, this);
        task->setQueryItems(query);
        connect(task, &PFTP::PftpTask::completed, this, [task, answer] {
            answer(task);
            task->deleteLater();
        });
        if (!task->start())
            qWarning("could not start GET %s", qPrintable(path));
    }

    treeModel *m_model;
    QNetworkAccessManager *m_manager;
    QWidget *m_window;
};

// The service, the download thread and the network manager last for the whole run; model, window
// and part are made anew for each test. The part is declared after the model and window it points
// to, so it is also destroyed before them.
class FileDetailServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void revisionsListedAndTheSecondRestored();
    void shareShowsTheStoredLinkAndUnshareDropsIt();
    void refusedShareShowsTheFailure();

private:
    treeItem *listed(treeItem *node) { return listedFromService(m_model.get(), node, m_manager); }
    static treeItem *child(treeItem *node, const QString &name) { return childNamed(node, name); }
    treeItem *beach();
    pnFileDetailDialog *openDetail(treeItem *file);
    QList<QPushButton *> rowButtons(pnFileDetailDialog *dialog, int row);
    // The public link the service's folder listing gives the file, empty for none.
    QString listedLink(const QString &name);
    // The leading :: is needed because this member hides the free function of the same name;
    // without it the call would not find the helper.
    QStringList requestLines(const QString &path) { return ::requestLines(*m_service, path); }

    std::unique_ptr<LocalService> m_service;
    QThread m_engine;
    QNetworkAccessManager *m_manager = nullptr;
    std::unique_ptr<treeModel> m_model;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<MainWindowPart> m_part;
    // Set only by the restore test. It is null in the others, so the wait in cleanup() passes at
    // once there.
    QPointer<QThread> m_parserThread;
};

// The order matters: the service must run before files can be added and settings pointed at it,
// and the settings are in place before the download component starts.
void FileDetailServiceTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
    // The three other images and a text file are the neighbours of b.jpg, which is left out here
    // because it is uploaded three times below.
    QJsonArray files{photoJson(QStringLiteral("a.jpg"), "a"), photoJson(QStringLiteral("c.jpg"), "c"),
                     photoJson(QStringLiteral("d.jpg"), "d"),
                     QJsonObject{{"device", "PC"}, {"mountpoint", "Photos"}, {"path", "notes.txt"}, {"content", "n"},
                                 {"mime", "text/plain"}}};
    QVERIFY(m_service->addFiles(kUser, files));
    // Each upload of b.jpg is one more revision.
    for (const QByteArray &bytes : kRevisions)
        QVERIFY(m_service->addFiles(kUser, QJsonArray{photoJson(QStringLiteral("b.jpg"), bytes)}));

    QVERIFY(RestoreService::pointSettingsAt(*m_service, kUser, kPassword));
    m_manager = new QNetworkAccessManager(this);
    QVERIFY(RestoreService::startDownloadComponent(m_engine));
}

void FileDetailServiceTest::cleanupTestCase()
{
    RestoreService::stopDownloadComponent(m_engine);
}

// Only the account's top listing is loaded here; the deeper folders are fetched by beach() when a
// test needs them.
void FileDetailServiceTest::init()
{
    QVERIFY(ServiceFixture::clearService(*m_service));
    PNFolder account;
    QVERIFY(fetchListing(kUser, m_manager, &account));
    m_model = std::make_unique<treeModel>(account);
    m_window = std::make_unique<QWidget>();
    m_window->resize(745, 550);
    // A child widget reports isVisible() only while its ancestors are shown, so the visibility
    // checks in the tests need this window on screen.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_part = std::make_unique<MainWindowPart>(m_model.get(), m_manager, m_window.get());
}

// Runs after failed tests too. The part goes first, so no answer reaches a dying window or model;
// the window then takes its remaining dialogs along. The parser thread pointer turns null once the
// thread object is deleted, and only then is the model released.
void FileDetailServiceTest::cleanup()
{
    m_part.reset();
    m_window.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!m_parserThread, kWaitMs);
    m_model.reset();
}

// Walks down one level at a time, since a child can be found only after its parent's listing is in
// the model. The file itself is not listed, so its revisions are still unloaded. The result
// belongs to m_model and dies with it.
treeItem *FileDetailServiceTest::beach()
{
    treeItem *pc = listed(child(m_model->rootItem(), QStringLiteral("PC")));
    return child(listed(child(pc, QStringLiteral("Photos"))), QStringLiteral("b.jpg"));
}

// The window owns the dialog, which deletes itself after one of its buttons is used, so callers
// keep the result in a QPointer.
pnFileDetailDialog *FileDetailServiceTest::openDetail(treeItem *file)
{
    auto *dialog = new pnFileDetailDialog(m_model.get(), m_model->indexOf(file), file, m_window->size(), m_window.get());
    m_part->watch(dialog);
    dialog->show();
    return dialog;
}

// Column 3 holds the buttons. Rows count below the table's root index, so row 0 is the file's
// first listed revision. The list is empty until the row has its widget, which lets tests poll its
// size; button 0 is Download, button 1 Share or Unshare.
QList<QPushButton *> FileDetailServiceTest::rowButtons(pnFileDetailDialog *dialog, int row)
{
    auto *table = dialog->findChild<QTableView *>(QStringLiteral("tableView"));
    QWidget *editor = table->indexWidget(table->model()->index(row, 3, table->rootIndex()));
    return editor ? editor->findChildren<QPushButton *>() : QList<QPushButton *>();
}

// Asks the service afresh instead of reading the model. The bracketed texts keep a failed fetch or
// a missing file from passing as an empty link, which means listed but not shared.
QString FileDetailServiceTest::listedLink(const QString &name)
{
    PNFolder folder;
    if (!fetchListing(kUser + QStringLiteral("/PC/Photos"), m_manager, &folder))
        return QStringLiteral("(no listing)");
    for (const PNFile &file : folder.files()) {
        if (file.name() == name)
            return file.publicURI();
    }
    return QStringLiteral("(not listed)");
}

// Faults caught: revisions not asked for or not shown, the current revision restored when the
// second row's Download was pressed.
void FileDetailServiceTest::revisionsListedAndTheSecondRestored()
{
    treeItem *file = beach();
    QVERIFY(file && file->isImage());
    QVERIFY(!file->revisionsLoaded());
    QPointer<pnFileDetailDialog> dialog = openDetail(file);
    auto *table = dialog->findChild<QTableView *>(QStringLiteral("tableView"));
    // The table shows up once the revisions have come back through modelRefreshed, so the rows can
    // be counted right after.
    QTRY_VERIFY_WITH_TIMEOUT(table->isVisible(), kWaitMs);
    QCOMPARE(table->model()->rowCount(table->rootIndex()), 3);
    QStringList numbers;
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(rowButtons(dialog, row).size(), 2);
        QCOMPARE(rowButtons(dialog, row).value(0)->text(), QStringLiteral("Download"));
        QCOMPARE(rowButtons(dialog, row).value(1)->text(), QStringLiteral("Share"));
        numbers << table->model()->index(row, 4, table->rootIndex()).data().toString();
    }
    // Newest first: row 0 is revision 3, row 1 is revision 2 and row 2 is revision 1.
    QCOMPARE(numbers, (QStringList{"3", "2", "1"}));
    // Exactly one request: listing the folder did not ask for the file, and the dialog asked once.
    QCOMPARE(requestLines(QStringLiteral("/pfs/anna/PC/Photos/b.jpg")), QStringList{"GET /pfs/anna/PC/Photos/b.jpg? 200"});

    QTemporaryDir outer(testTempRoot() + QStringLiteral("/.restored here-XXXXXX"));
    // Has to be set before the wizard is made, because the test types no target folder and expects
    // the file here. The folder name contains a blank on purpose of the path check: it must
    // survive the download.
    PNSettings::instance()->setLastDownloadLocation(outer.path());
    QTest::mouseClick(rowButtons(dialog, 1).value(0), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
    QVERIFY(m_part->wizard);
    // Noted now because the wizard may be gone by the time cleanup() waits for its thread.
    m_parserThread = m_part->wizard->parserThread();
    auto *start = m_part->wizard->findChild<QPushButton *>(QStringLiteral("startDownloadButton"));
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kWaitMs);
    QTest::mouseClick(start, Qt::LeftButton);
    const QString restored = outer.path() + QStringLiteral("/b.jpg");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(restored), kWaitMs);
    QProcess md5sum;
    md5sum.start(QStringLiteral("md5sum"), {restored});
    QVERIFY(md5sum.waitForFinished(30000));
    // md5sum prints the digest, blanks and then the path; field 0 ends at the first blank, so the
    // blank in the folder name does no harm.
    QCOMPARE(QString::fromLatin1(md5sum.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0), md5Hex(kRevisions[1]));
    // The revision number in the query shows that the pressed row was fetched, and the single
    // entry that nothing else was downloaded.
    QCOMPARE(requestLines(QStringLiteral("/pfs/anna/PC/Photos/b.jpg")).filter(QStringLiteral("mode=bin")),
             QStringList{"GET /pfs/anna/PC/Photos/b.jpg?mode=bin&revision=2 200"});
}

// Faults caught: a link other than the one the service stored, a link only the share reply
// knows, an unshare that leaves the link in place.
void FileDetailServiceTest::shareShowsTheStoredLinkAndUnshareDropsIt()
{
    QPointer<pnFileDetailDialog> dialog = openDetail(beach());
    // Waiting for the last row means the listing has arrived. Its revision is 1, yet the share
    // request below names no revision: the link belongs to the file.
    QTRY_VERIFY_WITH_TIMEOUT(rowButtons(dialog, 2).size() == 2, kWaitMs);
    QTest::mouseClick(rowButtons(dialog, 2).value(1), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
    QPointer<PSharedFileDialog> share = m_part->shareDialog;
    QVERIFY(share);
    QTRY_COMPARE_WITH_TIMEOUT(m_part->shareAnswers, 1, kWaitMs);
    const QString prefix = wl_tovena::instance()->homeHost() + QStringLiteral("/p/anna/");
    QVERIFY2(share->shareUrl().startsWith(prefix), qPrintable(share->shareUrl()));
    const QString id = share->shareUrl().mid(prefix.size());
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{10}$")).match(id).hasMatch(), qPrintable(id));
    // One arg() call fills both %1 places, the link target and the visible text.
    QCOMPARE(share->findChild<QLabel *>(QStringLiteral("label"))->text(),
             QStringLiteral("<a href=\"https://%1\">%1</a>").arg(share->shareUrl()));
    QVERIFY(share->findChild<QPushButton *>(QStringLiteral("copyButton"))->isVisible());
    // The filter matches enableShare and disableShare alike, so a stray unshare request would show
    // up as well.
    QCOMPARE(requestLines(QStringLiteral("/pfs/anna/PC/Photos/b.jpg")).filter(QStringLiteral("Share")),
             QStringList{"GET /pfs/anna/PC/Photos/b.jpg?mode=enableShare 200"});
    // The listing carries only the id, without host and path, so it is compared with the part cut
    // off above.
    QCOMPARE(listedLink(QStringLiteral("b.jpg")), id);
    QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("share-link")));
    QTest::mouseClick(share->findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    QTRY_VERIFY(!share);

    // Listed anew, the file is shared: every revision row offers Unshare, which drops the link.
    m_part.reset();
    PNFolder account;
    QVERIFY(fetchListing(kUser, m_manager, &account));
    // The old part is already gone at this point, as it held a plain pointer to the model replaced
    // here. The window stays.
    m_model = std::make_unique<treeModel>(account);
    m_part = std::make_unique<MainWindowPart>(m_model.get(), m_manager, m_window.get());
    treeItem *file = beach();
    QVERIFY(file->isShared());
    QCOMPARE(file->publicUri(), id);
    dialog = openDetail(file);
    QTRY_VERIFY_WITH_TIMEOUT(rowButtons(dialog, 2).size() == 2, kWaitMs);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(rowButtons(dialog, row).value(1)->text(), QStringLiteral("Unshare"));
    // Row 0 is pressed although the link was made from row 2; either one acts on the whole file.
    QTest::mouseClick(rowButtons(dialog, 0).value(1), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
    // Once the request is on record with status 200 the service has answered it, so the listing
    // fetched next can be checked for the dropped link.
    QTRY_COMPARE_WITH_TIMEOUT(requestLines(QStringLiteral("/pfs/anna/PC/Photos/b.jpg")).filter(QStringLiteral("disableShare")),
                              QStringList{"GET /pfs/anna/PC/Photos/b.jpg?mode=disableShare 200"}, kWaitMs);
    QCOMPARE(listedLink(QStringLiteral("b.jpg")), QString());
}

void FileDetailServiceTest::refusedShareShowsTheFailure()
{
    // Limited to one request with mode=enableShare, so the folder listings still work. A negative
    // result would mean the fault was not set.
    QVERIFY(m_service->setFault(QJsonObject{{"kind", "status"}, {"status", 500}, {"path", "/pfs/anna/PC/Photos/b.jpg"},
                                            {"query", QJsonObject{{"mode", "enableShare"}}}, {"times", 1}})
            >= 0);
    treeItem *file = beach();
    // Called directly, without the detail dialog, so no revisions have to be loaded first.
    m_part->startSharing(m_model->indexOf(file), file);
    QPointer<PSharedFileDialog> share = m_part->shareDialog;
    QTRY_COMPARE_WITH_TIMEOUT(m_part->shareAnswers, 1, kWaitMs);
    QCOMPARE(share->findChild<QLabel *>(QStringLiteral("label"))->text(),
             QStringLiteral("An error occurred when attempting to create a public url. Please try again "));
    QVERIFY(!share->findChild<QPushButton *>(QStringLiteral("copyButton"))->isVisible());
    QCOMPARE(listedLink(QStringLiteral("b.jpg")), QString());
}

// Supplies a main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT classes are defined in this source file.
QTEST_MAIN(FileDetailServiceTest)
#include "filedetailservice.moc"
