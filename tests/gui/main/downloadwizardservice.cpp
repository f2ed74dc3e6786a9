// The download wizard against the local service over TLS, with the controller's download
// component: the real listing parser, download queue and downloader. The tree is built from
// the service's own listings. A backup folder "Docs" of three files is restored into a folder
// (contents checked with md5sum, times with stat -c %Y); the older revision of a file in
// "Drafts" is restored; Cancel while a change log stalls leaves no file and no staged row
// (sqlite3 on db/dlc.db); a change log naming "../x" writes nothing outside the chosen folder;
// a change log the parser refuses fails the preparation, with its picture.
#include "pndownloadwizardcontinue.h"
#include "treeitem.h"
#include "treemodel.h"

#include "controller/components.h"
#include "controller/pncontroller.h"
#include "pdownloadguimodel.h"
#include "pnsettings.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "localservice.h"
#include "plog.h"
#include "screenshot.h"
#include "servicefixture.h"
#include "restoreservice.h"
#include "servicelisting.h"
#include "sqlitecli.h"
#include "testtmp.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("restore pass");
constexpr qint64 kT0 = 1500000000;
constexpr int kWaitMs = 60000;

struct Content
{
    QString mountpoint;
    QString path;
    QByteArray bytes;
    qint64 modified;
};

const QList<Content> &docs()
{
    static const QList<Content> files{{"Docs", "a.txt", "alpha", kT0 + 1},
                                      {"Docs", "b.txt", "bravo, twice as long", kT0 + 2},
                                      {"Docs", "Notes/c.txt", "charlie in a sub-folder", kT0 + 3}};
    return files;
}

QJsonObject fileJson(const Content &file)
{
    return QJsonObject{{"device", "PC"},
                       {"mountpoint", file.mountpoint},
                       {"path", file.path},
                       {"content_b64", QString::fromLatin1(file.bytes.toBase64())},
                       {"modified", file.modified}};
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return QStringLiteral("(%1 did not finish)").arg(program);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Every file below the folder, partial downloads and hidden files included, as relative paths.
QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(folder.size() + 1);
    out.sort();
    return out;
}

}

class DownloadWizardServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void restoresAFolderWithItsFiles();
    void restoresAnOlderRevision();
    void cancelWhileTheChangeLogStallsLeavesNothing();
    void nameLeadingOutOfTheFolderWritesNothingThere();
    void refusedChangeLogFailsThePreparation();

private:
    treeItem *listed(treeItem *node) { return listedFromService(m_model.get(), node, m_manager); }
    static treeItem *child(treeItem *node, const QString &name) { return childNamed(node, name); }
    // A wizard as the opener makes it, over the nodes, restoring into `target`.
    pnDownloadWizardContinue *open(const QList<treeItem *> &nodes, const QString &target);
    QString staged() const
    {
        return sqliteCli(dataFolderPath() + QStringLiteral("/db/dlc.db"), QStringLiteral("SELECT count(*) FROM pnt_cache;"));
    }
    QStringList requestLines(const QString &prefix) { return ::requestLines(*m_service, prefix); }

    std::unique_ptr<LocalService> m_service;
    QThread m_engine;
    QNetworkAccessManager *m_manager = nullptr;
    std::unique_ptr<treeModel> m_model;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<QTemporaryDir> m_outer;
    QString m_target;
    QPointer<QThread> m_parserThread;
    std::unique_ptr<plog::Capture> m_log;
};

void DownloadWizardServiceTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
    QJsonArray files;
    for (const Content &file : docs())
        files << fileJson(file);
    files << fileJson({"Drafts", "plan.txt", "the first plan", kT0 + 10});
    for (int i = 0; i < 100; ++i)
        files << fileJson({"Photos", QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), "photo", kT0 + 20});
    QVERIFY(m_service->addFiles(kUser, files));
    // A second upload makes the file's second revision.
    QVERIFY(m_service->addFiles(kUser, QJsonArray{fileJson({"Drafts", "plan.txt", "the plan as it stands now", kT0 + 11})}));

    QVERIFY(RestoreService::pointSettingsAt(*m_service, kUser, kPassword));
    m_manager = new QNetworkAccessManager(this);
    QVERIFY(RestoreService::startDownloadComponent(m_engine));

    PNFolder account;
    QVERIFY(fetchListing(kUser, m_manager, &account));
    m_model = std::make_unique<treeModel>(account);
}

void DownloadWizardServiceTest::cleanupTestCase()
{
    RestoreService::stopDownloadComponent(m_engine);
}

void DownloadWizardServiceTest::init()
{
    QVERIFY(ServiceFixture::clearService(*m_service));
    m_log = std::make_unique<plog::Capture>();
    m_outer = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/.restores here-XXXXXX"));
    m_target = m_outer->path() + QStringLiteral("/chosen folder");
    QVERIFY(QDir().mkpath(m_target));
    m_window = std::make_unique<QWidget>();
    m_window->resize(745, 550);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void DownloadWizardServiceTest::cleanup()
{
    m_window.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!m_parserThread, kWaitMs);
    m_log.reset();
}

pnDownloadWizardContinue *DownloadWizardServiceTest::open(const QList<treeItem *> &nodes, const QString &target)
{
    QModelIndexList selection;
    for (treeItem *node : nodes)
        selection << m_model->indexOf(node);
    PNSettings::instance()->setLastDownloadLocation(target);
    auto *wizard = new pnDownloadWizardContinue(m_model.get(), selection, m_window->width(), m_window->height(),
                                                m_window.get());
    connect(wizard, &pnDownloadWizardContinue::committedQueue, downloadGuiModelInstance(),
            &PDownload::PDownloadGuiModel::queueComitted);
    wizard->setMountPointList({});
    // The opener restores a single folder into a sub-folder of its name.
    if (nodes.size() == 1 && !nodes.first()->hasDetails())
        wizard->forceIntermediatePath(nodes.first()->path().section(QLatin1Char('/'), -1));
    wizard->prepareDownload();
    m_parserThread = wizard->parserThread();
    connect(wizard, &pnDownloadWizardContinue::closedByUser, wizard, &QObject::deleteLater);
    wizard->show();
    return wizard;
}

// Faults caught: files restored below Docs/Docs, into the wrong folder, with other bytes or
// the time of the restore instead of the service's.
void DownloadWizardServiceTest::restoresAFolderWithItsFiles()
{
    treeItem *pc = listed(child(m_model->rootItem(), QStringLiteral("PC")));
    treeItem *docsNode = child(pc, QStringLiteral("Docs"));
    QVERIFY(docsNode);
    QPointer<pnDownloadWizardContinue> wizard = open({docsNode}, m_target);
    QTRY_VERIFY_WITH_TIMEOUT(wizard->isReady(), kWaitMs);
    QCOMPARE(wizard->findChild<QLabel *>(QStringLiteral("statusLabelValue"))->text(), QStringLiteral("3 files - 0.05 KB"));
    auto *start = wizard->findChild<QPushButton *>(QStringLiteral("startDownloadButton"));
    QTRY_VERIFY(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(filesBelow(m_target),
                              (QStringList{"Docs/Notes/c.txt", "Docs/a.txt", "Docs/b.txt"}), kWaitMs);
    for (const Content &file : docs()) {
        const QString path = m_target + QStringLiteral("/Docs/") + file.path;
        QCOMPARE(run(QStringLiteral("md5sum"), {path}).section(QLatin1Char(' '), 0, 0),
                 QString::fromLatin1(QCryptographicHash::hash(file.bytes, QCryptographicHash::Md5).toHex()));
        QCOMPARE(run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%Y"), path}),
                 QString::number(file.modified));
    }
    const QStringList requests = requestLines(QStringLiteral("/pfs/anna/PC/Docs"));
    QCOMPARE(requests.filter(QStringLiteral("mode=changelog")), QStringList{"GET /pfs/anna/PC/Docs?mode=changelog 200"});
    QCOMPARE(requests.filter(QStringLiteral("mode=bin")).size(), 3);
    QTRY_COMPARE(staged(), QStringLiteral("0"));
}

// Fault caught: a revision row restored from the current revision, or under another name.
void DownloadWizardServiceTest::restoresAnOlderRevision()
{
    treeItem *pc = listed(child(m_model->rootItem(), QStringLiteral("PC")));
    treeItem *plan = child(listed(child(pc, QStringLiteral("Drafts"))), QStringLiteral("plan.txt"));
    QVERIFY(listed(plan));
    treeItem *older = nullptr;
    for (treeItem *revision : plan->children()) {
        if (revision->isRevision() && revision->revisionNumber() == 1)
            older = revision;
    }
    QVERIFY(older);
    QPointer<pnDownloadWizardContinue> wizard = open({older}, m_target);
    auto *start = wizard->findChild<QPushButton *>(QStringLiteral("startDownloadButton"));
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kWaitMs);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(filesBelow(m_target), QStringList{"plan.txt"}, kWaitMs);
    QFile restored(m_target + QStringLiteral("/plan.txt"));
    QVERIFY(restored.open(QIODevice::ReadOnly));
    QCOMPARE(restored.readAll(), QByteArray("the first plan"));
    QCOMPARE(run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%Y"), restored.fileName()}),
             QString::number(kT0 + 10));
    QCOMPARE(requestLines(QStringLiteral("/pfs/anna/PC/Drafts/plan.txt")).filter(QStringLiteral("mode=bin")),
             QStringList{"GET /pfs/anna/PC/Drafts/plan.txt?mode=bin&revision=1 200"});
}

// Records are staged twenty at a time while the rest of the change log stalls; Cancel aborts it and
// drops them (without the drop they would stay in db/dlc.db for good).
void DownloadWizardServiceTest::cancelWhileTheChangeLogStallsLeavesNothing()
{
    QVERIFY(m_service->setFault(QJsonObject{{"kind", "stall"}, {"path", "/pfs/anna/PC/Photos"}, {"seconds", 60},
                                            {"after_bytes", 7500}, {"times", 1}})
            >= 0);
    treeItem *pc = listed(child(m_model->rootItem(), QStringLiteral("PC")));
    QPointer<pnDownloadWizardContinue> wizard = open({child(pc, QStringLiteral("Photos"))}, m_target);
    // About 300 bytes a record: some twenty-five records came before the stall.
    QTRY_VERIFY_WITH_TIMEOUT(staged().toInt() >= 20, kWaitMs);
    QVERIFY2(staged().toInt() < 100, qPrintable(staged()));
    QLabel *status = wizard->findChild<QLabel *>(QStringLiteral("statusLabelValue"));
    QTRY_VERIFY2(status->text().startsWith(QStringLiteral("Processing... ")), qPrintable(status->text()));
    QVERIFY(wizard->findChild<QLabel *>(QStringLiteral("statusLabelValue"))->text().endsWith(QStringLiteral(" sofar")));
    QVERIFY(!wizard->isReady());
    QTest::mouseClick(wizard->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_parserThread, kWaitMs);
    QTRY_COMPARE(staged(), QStringLiteral("0"));
    QVERIFY(m_log->contains(QStringLiteral("Dropped cache ")));
    QTest::qWait(500); // a download that wrongly went ahead would have begun
    QCOMPARE(filesBelow(m_outer->path()), QStringList());
    QCOMPARE(requestLines(QStringLiteral("/pfs/anna/PC/Photos/")), QStringList());
}

// The service names a file "../x": it is refused, the other file of the log is restored,
// and nothing appears beside the chosen folder.
void DownloadWizardServiceTest::nameLeadingOutOfTheFolderWritesNothingThere()
{
    const QString revision = QStringLiteral("<currentRevision><number>1</number><state>COMPLETED</state><size>5</size>"
                                            "<created>2017-07-14-T02:40:00Z</created><modified>2017-07-14-T02:40:01Z"
                                            "</modified><md5>%1</md5></currentRevision>")
                                 .arg(QString::fromLatin1(QCryptographicHash::hash("alpha", QCryptographicHash::Md5).toHex()));
    const QString body = QStringLiteral("<?xml version=\"1.0\"?>\n<changelog>\n  <basepath>/anna/PC/Docs</basepath>\n"
                                        "  <file name=\"../x\"><abspath>/anna/PC/Docs</abspath>%1</file>\n"
                                        "  <file name=\"a.txt\"><abspath>/anna/PC/Docs</abspath>%1</file>\n"
                                        "</changelog>\n")
                             .arg(revision);
    QVERIFY(m_service->setFault(QJsonObject{{"kind", "status"}, {"status", 200}, {"path", "/pfs/anna/PC/Docs"},
                                            {"query", QJsonObject{{"mode", "changelog"}}}, {"times", 1},
                                            {"body", body}})
            >= 0);
    treeItem *pc = listed(child(m_model->rootItem(), QStringLiteral("PC")));
    QPointer<pnDownloadWizardContinue> wizard = open({child(pc, QStringLiteral("Docs"))}, m_target);
    QTRY_VERIFY_WITH_TIMEOUT(wizard->isReady(), kWaitMs);
    QCOMPARE(wizard->totalFiles(), qint64(1));
    QVERIFY(m_log->contains(QStringLiteral("Skipping unsafe name '../x' in /anna/PC/Docs")));
    auto *start = wizard->findChild<QPushButton *>(QStringLiteral("startDownloadButton"));
    QTRY_VERIFY(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(filesBelow(m_outer->path()), QStringList{"chosen folder/Docs/a.txt"}, kWaitMs);
    QCOMPARE(QDir(m_outer->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"chosen folder"});
}

// The change log holds a token beyond the reader's bound: the preparation fails, Start stays
// off, and Cancel leaves nothing staged.
void DownloadWizardServiceTest::refusedChangeLogFailsThePreparation()
{
    const QString body = QStringLiteral("<?xml version=\"1.0\"?>\n<changelog>\n  <basepath>/anna/PC/Docs</basepath>\n<?pi ")
        + QString(4 << 20, QLatin1Char('a'));
    QVERIFY(m_service->setFault(QJsonObject{{"kind", "status"}, {"status", 200}, {"path", "/pfs/anna/PC/Docs"},
                                            {"times", 1}, {"body", body}})
            >= 0);
    treeItem *pc = listed(child(m_model->rootItem(), QStringLiteral("PC")));
    QPointer<pnDownloadWizardContinue> wizard = open({child(pc, QStringLiteral("Docs"))}, m_target);
    auto *header = wizard->findChild<QLabel *>(QStringLiteral("statusLabelValueHeader"));
    QTRY_COMPARE_WITH_TIMEOUT(header->text(),
                              QStringLiteral("%1 encountered an error").arg(wl_tovena::instance()->productName()), kWaitMs);
    QCOMPARE(wizard->findChild<QLabel *>(QStringLiteral("statusLabelValue"))->text(),
             QStringLiteral("Please try again later..."));
    QVERIFY(!wizard->findChild<QPushButton *>(QStringLiteral("startDownloadButton"))->isEnabled());
    QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("failed")));
    QTest::mouseClick(wizard->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QTRY_VERIFY(!wizard);
    QTRY_COMPARE(staged(), QStringLiteral("0"));
    QCOMPARE(filesBelow(m_outer->path()), QStringList());
}

QTEST_MAIN(DownloadWizardServiceTest)
#include "downloadwizardservice.moc"
