// The exclusion rules of backup paths against a real backup database: one table of paths,
// folders and files with the stored, built-in and Linux rules; the empty sync folder and empty
// entries; invalid patterns; confirmed changes from the database and the sync folder setting
// reaching every instance.
#include "excludelist.h"

#include "../../app/settingsfixture.h"
#include "../db/dbfixture.h"

#include "pnfl.h"
#include "plog.h"
#include "sysinfo/fakesystemsource.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <unistd.h>

namespace {

const QString kSync = QStringLiteral("/home/a/Sync");

using Updated = void (excludeList::*)(const QStringList &);
using UpdatedLists = void (excludeList::*)(const QStringList &, const QStringList &);
const Updated kUpdated = QOverload<const QStringList &>::of(&excludeList::updated);
const UpdatedLists kUpdatedLists = QOverload<const QStringList &, const QStringList &>::of(&excludeList::updated);

}

class ExclusionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rules_data();
    void rules();
    void emptySyncFolderExcludesNothing();
    void emptyEntryMatchesNoFileAndLeavesTheList();
    void invalidPatternIsReportedAndStillApplied();
    void confirmedChangeReachesEveryInstance();
    void updateAddsOnceAndIgnoresUnknownRemovals();

private:
    // Stores the rules every case of the table runs against.
    bool storeRules(const QList<QPair<QString, QString>> &rules);

    std::unique_ptr<dbtest::Fixture> m_db;
    Platform::FakeSystemSource m_system;
    std::unique_ptr<Platform::FakeSystemSource::Installer> m_installed;
};

void ExclusionsTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
    plog::setLevel(plog::Level::Trace);
    // A removable drive mounted at /media/usb beside the root file system.
    m_system.mountInfoText = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                             "40 22 8:17 / /media/usb rw,relatime - vfat /dev/sdb1 rw\n";
    m_installed = std::make_unique<Platform::FakeSystemSource::Installer>(&m_system);
}

void ExclusionsTest::init()
{
    SettingsFixture::freshStore();
    PNSettings *settings = PNSettings::instance();
    settings->setupCompleted();
    settings->setSyncFolderLocation(kSync);
    m_db = std::make_unique<dbtest::Fixture>();
    QVERIFY(PNDAO::init());
}

void ExclusionsTest::cleanup()
{
    m_db.reset();
}

bool ExclusionsTest::storeRules(const QList<QPair<QString, QString>> &rules)
{
    for (const auto &rule : rules) {
        // Built from a record, as rows read back are: the insertion form would turn the
        // backslashes of a regular expression into slashes.
        const ExcludeRule stored(dbtest::recordOf({{"type", rule.first}, {"string", rule.second}, {"active", true}}));
        if (!PNDAO::insertExclude(stored)) {
            qWarning("could not store rule %s", qPrintable(rule.second));
            return false;
        }
    }
    return true;
}

void ExclusionsTest::rules_data()
{
    QTest::addColumn<QString>("test");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("excluded");

    // Entry /data: the folder and what lies below it, by whole components and letter case.
    QTest::newRow("entry itself") << "path" << "/data" << true;
    QTest::newRow("below entry") << "path" << "/data/x.txt" << true;
    QTest::newRow("name sharing the entry's start") << "path" << "/database" << false;
    QTest::newRow("entry in another case") << "path" << "/Data/x.txt" << false;
    QTest::newRow("folder below entry (walk never gets there)") << "folder" << "/data/sub" << false;
    QTest::newRow("folder entry itself") << "folder" << "/data" << true;
    QTest::newRow("file in entry") << "file" << "/data/x.txt" << true;
    QTest::newRow("file deeper below entry") << "file" << "/data/sub/y.txt" << true;
    QTest::newRow("file beside entry") << "file" << "/database/y.txt" << false;
    QTest::newRow("file in entry of another case") << "file" << "/Data/x.txt" << false;
    QTest::newRow("file below entry stored with trailing slash") << "file" << "/srv/photos/a.jpg" << true;
    QTest::newRow("file below doubled slashes") << "file" << "/data//sub/y.txt" << true;
    QTest::newRow("data folder of the program") << "path" << "<data>/db/main.db" << true;

    // The sync folder: itself, and below it. Letter case counts: on this system /home/a/sync is
    // another folder, whose files must still be backed up.
    QTest::newRow("sync folder") << "path" << kSync << true;
    QTest::newRow("below sync folder") << "path" << kSync + "/doc.txt" << true;
    QTest::newRow("below sync folder, other case") << "path" << "/home/a/sync/doc.txt" << false;
    QTest::newRow("sync folder equal only without case") << "path" << "/home/a/sync" << false;
    QTest::newRow("file in sync folder") << "file" << kSync + "/doc.txt" << true;

    // The path wildcard crosses "/".
    QTest::newRow("__MACOSX folder") << "path" << "/p/__MACOSX/a.jpg" << true;
    QTest::newRow("__MACOSX prefix of a name") << "path" << "/p/__MACOSXtemp" << true;
    QTest::newRow("__MACOSX deep below") << "folder" << "/p/__MACOSX/deep/er" << true;
    QTest::newRow("no __MACOSX") << "path" << "/p/MACOSX/a.jpg" << false;

    // Built-in name wildcards, whole names, without case.
    QTest::newRow("office lock file") << "file" << "/w/~$report.docx" << true;
    QTest::newRow("backup suffix") << "file" << "/w/doc.~1" << true;
    QTest::newRow("tmp in capitals") << "file" << "/w/a.TMP" << true;
    QTest::newRow("thumbs") << "file" << "/w/Thumbs.db" << true;
    QTest::newRow("finder file") << "file" << "/w/.ds_store" << true;
    QTest::newRow("partial download") << "file" << "/w/movie.part" << true;
    QTest::newRow("crdownload is a whole name") << "file" << "/w/x.crdownload" << false;
    QTest::newRow("file named .crdownload") << "file" << "/w/.crdownload" << true;
    QTest::newRow("ordinary file") << "file" << "/w/notes.txt" << false;

    // Stored name rules: regular expressions found anywhere in the name, without case.
    QTest::newRow("stored regexp") << "file" << "/w/old.bak" << true;
    QTest::newRow("stored regexp, other case") << "file" << "/w/Report12.pdf" << true;
    QTest::newRow("stored regexp not found") << "file" << "/w/report.pdf" << false;

    // The trash: the user's own, and the per-user or shared one at the root of a mount.
    QTest::newRow("user trash") << "path" << "<trash>/files/x" << true;
    QTest::newRow("user trash itself") << "folder" << "<trash>" << true;
    QTest::newRow("per-user trash at mount root") << "path" << "/media/usb/.Trash-<uid>/files/x" << true;
    QTest::newRow("shared trash at mount root") << "folder" << "/media/usb/.Trash" << true;
    QTest::newRow("trash-like folder off a mount root") << "path" << "/media/usb/old/.Trash/x" << false;
    QTest::newRow("another user's trash") << "path" << "/media/usb/.Trash-<otheruid>/x" << false;
    QTest::newRow("trash-named folder in home") << "path" << "/home/a/.Trash-<uid>/x" << false;
    QTest::newRow("recycle bin means nothing here") << "path" << "/c/$Recycle.Bin/x" << false;

    // The profile hive rule needs HOMEDRIVE and HOMEPATH, which Linux does not set.
    QTest::newRow("ntuser.dat") << "file" << "/home/a/NTUSER.DAT" << false;
}

void ExclusionsTest::rules()
{
    QFETCH(QString, test);
    QFETCH(QString, path);
    QFETCH(bool, excluded);
    qunsetenv("HOMEDRIVE");
    qunsetenv("HOMEPATH");
    QVERIFY(storeRules({{"path", "/data"},
                        {"path", "/srv/photos/"},
                        {"regexp", "\\.bak$"},
                        {"regexp", "report[0-9]+"}}));
    excludeList rules(QStringLiteral("ScanManager"));
    QCOMPARE(rules.ownerName(), QStringLiteral("ScanManager"));
    QCOMPARE(rules.syncFolderLocation(), kSync);
    QCOMPARE(rules.absolutePaths(), (QStringList{"/data", "/srv/photos/", dataFolderPath()}));

    path.replace(QLatin1String("<data>"), dataFolderPath());
    path.replace(QLatin1String("<trash>"), rules.userTrashFolder());
    path.replace(QLatin1String("<otheruid>"), QString::number(getuid() + 1));
    path.replace(QLatin1String("<uid>"), QString::number(getuid()));
    if (test == QLatin1String("path")) {
        QCOMPARE(rules.isExcluded(path), excluded);
    } else if (test == QLatin1String("folder")) {
        QCOMPARE(rules.isExcludedFolder(path), excluded);
    } else {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const PNFL file = dbtest::fileRow(path.left(slash), path.mid(slash + 1), 1, 1);
        QCOMPARE(rules.isExcludedFile(file), excluded);
    }
}

// Fault caught: before set-up the empty sync folder location puts every absolute path below
// it, so nothing would ever be backed up.
void ExclusionsTest::emptySyncFolderExcludesNothing()
{
    PNSettings::instance()->setupIncomplete();
    excludeList rules(QStringLiteral("uploadqueue"));
    QVERIFY(rules.syncFolderLocation().isEmpty());
    QVERIFY(!rules.isExcluded(QStringLiteral("/home/a/Documents/x.txt")));
    QVERIFY(!rules.isExcludedFolder(QStringLiteral("/home/a/Documents")));
    QVERIFY(!rules.isExcludedFile(QStringLiteral("/home/a/Documents"), QStringLiteral("x.txt")));
    rules.syncFolderLocationSet(kSync);
    QVERIFY(rules.isExcluded(kSync + QStringLiteral("/x.txt")));
}

// Fault caught: a stored empty entry splitting into no parts and so matching every folder.
void ExclusionsTest::emptyEntryMatchesNoFileAndLeavesTheList()
{
    QVERIFY(storeRules({{"path", ""}, {"path", "/"}, {"path", "/data"}}));
    excludeList rules(QStringLiteral("pftp"));
    QVERIFY(rules.absolutePaths().contains(QString()));
    QVERIFY(!rules.isExcludedFile(QStringLiteral("/home/a"), QStringLiteral("x.txt")));
    QVERIFY(rules.isExcludedFile(QStringLiteral("/data"), QStringLiteral("x.txt")));
    QVERIFY(!rules.isExcluded(QStringLiteral("/home/a/x.txt")));
    QVERIFY(!rules.absolutePaths().contains(QString()));
    QVERIFY(rules.isExcluded(QStringLiteral("/data/x.txt")));
}

void ExclusionsTest::invalidPatternIsReportedAndStillApplied()
{
    QVERIFY(storeRules({{"regexp", "(unclosed"}, {"regexp", "\\.bak$"}}));
    excludeList rules(QStringLiteral("MPM"));
    plog::Capture log;
    // The broken rule is tried (and reported) before the valid one that follows it matches.
    QVERIFY(rules.isExcludedFile(QStringLiteral("/w"), QStringLiteral("old.bak")));
    QVERIFY(log.contains(QStringLiteral("Using invalid regexp")));
    log.clear();
    QVERIFY(!rules.isExcludedFile(QStringLiteral("/w"), QStringLiteral("(unclosed")));
    QVERIFY(log.contains(QStringLiteral("Using invalid regexp")));
}

// Fault caught: an instance that misses the database's confirmation (it comes queued from the
// database's thread) or a change of the sync folder.
void ExclusionsTest::confirmedChangeReachesEveryInstance()
{
    QVERIFY(storeRules({{"path", "/data"}, {"path", "/old"}}));
    excludeList scan(QStringLiteral("ScanManager"));
    excludeList pftp(QStringLiteral("pftp"));
    QSignalSpy scanUpdated(&scan, kUpdatedLists);
    QSignalSpy pftpUpdated(&pftp, kUpdatedLists);

    QThread *writer = QThread::create([] {
        PNDAO::updateExcludes({QStringLiteral("/data"), QStringLiteral("/new")}, {});
    });
    writer->start();
    QVERIFY(writer->wait(10000));
    delete writer;
    QVERIFY(scanUpdated.wait());
    QTRY_COMPARE(pftpUpdated.count(), 1);
    const QList<QVariant> change{QStringList{"/new"}, QStringList{"/old"}};
    QCOMPARE(scanUpdated.at(0), change);
    QCOMPARE(pftpUpdated.at(0), change);
    for (excludeList *rules : {&scan, &pftp}) {
        QVERIFY(rules->isExcluded(QStringLiteral("/new/x")));
        QVERIFY(!rules->isExcluded(QStringLiteral("/old/x")));
        QVERIFY(rules->isExcludedFile(QStringLiteral("/new"), QStringLiteral("x")));
        QVERIFY(!rules->isExcludedFile(QStringLiteral("/old"), QStringLiteral("x")));
    }

    PNSettings::instance()->setSyncFolderLocation(QStringLiteral("/home/a/Elsewhere"));
    QTRY_COMPARE(scan.syncFolderLocation(), QStringLiteral("/home/a/Elsewhere"));
    QCOMPARE(pftp.syncFolderLocation(), QStringLiteral("/home/a/Elsewhere"));
    QVERIFY(pftp.isExcluded(QStringLiteral("/home/a/Elsewhere/doc.txt")));
    QVERIFY(!pftp.isExcluded(kSync + QStringLiteral("/doc.txt")));
}

void ExclusionsTest::updateAddsOnceAndIgnoresUnknownRemovals()
{
    excludeList rules(QStringLiteral("filewatcher"));
    QSignalSpy paths(&rules, kUpdated);
    QSignalSpy lists(&rules, kUpdatedLists);
    QStringList order;
    connect(&rules, kUpdated, this, [&] { order << QStringLiteral("paths"); });
    connect(&rules, kUpdatedLists, this, [&] { order << QStringLiteral("lists"); });
    rules.excludesUpdated({QStringLiteral("/a"), QStringLiteral("/a")}, {});
    QCOMPARE(order, (QStringList{"paths", "lists"}));
    QCOMPARE(rules.absolutePaths().count(QStringLiteral("/a")), 1);
    QCOMPARE(paths.count(), 1);
    QCOMPARE(paths.at(0).at(0).toStringList(), QStringList{"/a"});
    QCOMPARE(lists.count(), 1);
    QCOMPARE(lists.at(0), (QList<QVariant>{QStringList{"/a"}, QStringList{}}));

    rules.excludesUpdated({}, {QStringLiteral("/z")});
    QCOMPARE(paths.count(), 1);
    QCOMPARE(lists.count(), 1);

    rules.excludesUpdated({}, {QStringLiteral("/a")});
    QCOMPARE(lists.at(1), (QList<QVariant>{QStringList{}, QStringList{"/a"}}));
    QVERIFY(!rules.isExcluded(QStringLiteral("/a/x")));
}

QTEST_GUILESS_MAIN(ExclusionsTest)
#include "exclusions.moc"
