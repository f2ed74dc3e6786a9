// Adding a folder to the backup: the validation rules as one table over a real folder tree
// (its path holds a blank) with a fake mount table, and the create request against the local
// service over TLS: what goes on the wire, the restore of a folder the service holds as
// deleted, the refusals and faults that end it, and the row it leaves in db/main.db.
#include "createmountpointevent.h"
#include "netcreatemountpoint.h"

#include "accountinfo.h"
#include "applicationstate.h"
#include "pndao.h"
#include "pnsettings.h"
#include "systemutils.h"

#include "appstatefixture.h"
#include "backupservice.h"
#include "servicefixture.h"
#include "sqlitecli.h"
#include "sysinfo/fakesystemsource.h"
#include "sysinfo/folderpresence.h"
#include "sysinfo/mounttable.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The account password that init() registers on the service and then signs in with, so both calls
// must use this one constant.
constexpr char kPassword[] = "create pass";
// The blank is deliberate test data: it must arrive as %20 in the request path but unescaped in
// the x-pfs-devicename header and in the database row.
constexpr char kDevice[] = "My PC";
// Upper bound for one create, far above the transfer timeout of 3000 ms set in initTestCase(), so
// a request that stalls ends by its own timeout before runNetwork() gives up.
constexpr int kWaitMs = 60000;

}

// The folder tree, the fake mount table and the service live for the whole run, while each test
// and each table row gets its own account, device and database from init(). The validation tests
// only construct an event and read its code. The network tests go through create() and
// runNetwork() and then compare the service's request log and the stored rows.
class FolderCreationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void validation_data();
    void validation();
    void folderInAnExclusionIsRefused_data();
    void folderInAnExclusionIsRefused();
    void symbolicLinkIsFollowed();

    void createSendsOnePostAndWritesTheRow();
    void liveFolderOnTheServiceIsTakenAsItIs();
    void deletedFolderIsRestoredWithOneResend();
    void folderThatStaysDeletedEndsAsNetworkFailure();
    void replyFailures_data();
    void replyFailures();
    void failedRowWriteStaysDatabaseFailed();
    void challengesAreAnsweredOnlyForTheServiceRealm_data();
    void challengesAreAnsweredOnlyForTheServiceRealm();
    void untrustedCertificateEndsTheCreate();
    void creationsInARowShareOneManager();

private:
    // Replaces %T with the tree's root in a copy of the text. The tables need the mark because the
    // temporary path is known only at run time; text without it, such as //nas/share, comes back
    // unchanged.
    QString expand(QString text) const { return text.replace(QLatin1String("%T"), m_root); }
    std::unique_ptr<createMountpointEvent> create(const QString &name);
    bool runNetwork(createMountpointEvent *event);
    QStringList createRequests();
    QString rows() const;

    // The blank in the name template carries into every path below it, so the mount table, the
    // database and the messages are all exercised with one.
    QTemporaryDir m_tree{QDir::tempPath() + QStringLiteral("/pelto create XXXXXX")};
    QString m_root;
    // True when the tree itself lies below a hidden folder. Hidden folders are then allowed for
    // all tests, and the rows that expect a hidden refusal are skipped.
    bool m_rootHidden = false;
    Platform::FakeSystemSource m_system;
    // Holds a pointer to m_system and is declared after it, so it is destroyed first and never
    // outlives the source it installed.
    std::unique_ptr<Platform::FakeSystemSource::Installer> m_installed;
    std::unique_ptr<LocalService> m_service;
    QString m_user;
    QString m_data;
    // Counts the calls of init(). The number goes into both the account name and the data folder
    // name, so neither is shared between two tests.
    int m_users = 0;
};

// Prepares what all tests share. The tree has to exist before the mount table text is built, since
// that text contains the root path.
void FolderCreationTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    QVERIFY(m_tree.isValid());
    // Resolved once here because the event follows symbolic links: if the temporary folder were
    // itself reached through a link, the expected paths would differ from the event's.
    m_root = QDir(m_tree.path()).canonicalPath();
    // A temporary folder below a hidden one would make every folder hidden.
    m_rootHidden = hasHiddenAncestor(m_root);
    // Data and data differ only in letter case and both exist, which the case rows of the
    // validation table rely on. cdrom, dvd, nas1 and nas2 become mount points in the fake mount
    // table below.
    for (const char *dir : {"Docs", "Data/Sub", "DataX", "data/Sub", ".hidden/sub", "cdrom/disc", "dvd",
                            "nas1/x", "nas2/y"}) {
        QVERIFY(QDir().mkpath(m_root + QLatin1Char('/') + QLatin1String(dir)));
    }
    QVERIFY(QFile::link(m_root + QStringLiteral("/Docs"), m_root + QStringLiteral("/link to docs")));
    m_system.mountInfoText = QStringLiteral("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                            "40 22 11:0 / %1/cdrom rw - iso9660 /dev/sr0 ro\n"
                                            "41 22 11:1 / %1/dvd rw - udf /dev/sr1 ro\n"
                                            "42 22 0:50 / %1/nas1 rw - nfs4 10.0.0.1:/export rw\n"
                                            "43 22 0:51 / %1/nas2 rw - nfs4 10.0.0.2:/export rw\n")
                                 .arg(QString(m_root).replace(QLatin1Char(' '), QLatin1String("\\040")))
                                 .toUtf8();
    m_installed = std::make_unique<Platform::FakeSystemSource::Installer>(&m_system);
    QVERIFY(testApplicationState());

    m_service = std::make_unique<LocalService>();
    QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
    // Shortened so that the stall case of replyFailures() ends after about three seconds and stays
    // well inside that test's limit of 20 seconds.
    netCreateMountpoint::setTransferTimeout(3000);
}

// Runs before each test and before each row of a table. The account must exist before its device
// can be added, and both before the sign-in that uses them.
void FolderCreationTest::init()
{
    m_user = QStringLiteral("creator%1").arg(++m_users);
    QVERIFY(m_service->createAccount(m_user, QLatin1String(kPassword)));
    QVERIFY(m_service->adminJson("POST", QStringLiteral("/admin/accounts/%1/devices").arg(m_user),
                                 {{"name", kDevice}, {"type", "WORKSTATION"}})
            == 201);
    QVERIFY(backupservice::signIn(*m_service, m_user, QLatin1String(kPassword), QLatin1String(kDevice)));
    // Set again for each test because validation() changes it. Under a hidden root it has to be
    // on, or every folder of the tree would be refused.
    PNSettings::instance()->setIncludeHidden(m_rootHidden);
    // Puts back a default account, so that the business role a validation row sets does not leak
    // into the next one.
    Pelto::ApplicationState::setAccountInfo(Pelto::AccountInfo());

    // A new data folder for each account, for example "data 3" for creator3, so rows() sees only
    // what the current test wrote.
    m_data = QDir(m_tree.path()).filePath(QStringLiteral("data %1").arg(m_users));
    QVERIFY(backupservice::freshDatabase(m_data));
}

// Also runs after a failed test, so the next init() does not start with this test's database still
// in use.
void FolderCreationTest::cleanup()
{
    PNDAO::destroy();
}

// Each row gives the chosen folder, the backup folders that already exist as parallel lists of
// paths and names, and the expected outcome. The expected name is the one the event holds
// afterwards, which for some refusals is still filled in. An expected message that ends in a blank
// is compared as a prefix only.
void FolderCreationTest::validation_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("shareHost"); // empty: no network folder yet
    QTest::addColumn<bool>("includeHidden");
    QTest::addColumn<bool>("business");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    using C = createMountpointEvent;
    const QStringList none;
    QTest::newRow("trailing slashes go") << "%T/Docs//" << none << none << "" << false << false << int(C::Success)
                                         << "Docs" << "";
    // Both the plain name and the name with 1 are taken, so the first free number is 2.
    QTest::newRow("Docs2 after Docs, Docs1") << "%T/Docs" << QStringList{"/e/Docs", "/f/Docs"}
                                             << QStringList{"Docs", "Docs1"} << "" << false << false
                                             << int(C::Success) << "Docs2" << "";
    // Taken names count without regard to letter case: docs1 blocks Docs1 and DOCS blocks Docs,
    // which again leaves Docs2.
    QTest::newRow("Docs2 after docs1, DOCS") << "%T/Docs" << QStringList{"/e/Docs", "/f/Docs"}
                                             << QStringList{"docs1", "DOCS"} << "" << false << false
                                             << int(C::Success) << "Docs2" << "";
    // A path that equals a backed-up one except for letter case is refused outright, not given a
    // numbered name. Compare the row for %T/data/Sub, where a parent in another case does not
    // conflict.
    QTest::newRow("backed-up path in other case") << "%T/DOCS" << QStringList{"%T/Docs"} << QStringList{"Docs"} << ""
                                                  << false << false << int(C::NameConflict) << ""
                                                  << "Conflicting name ";
    // The root path has no last component to take a name from, which is reported as a name
    // conflict with an empty name.
    QTest::newRow("the root has no name") << "/" << none << none << "" << false << false << int(C::NameConflict) << ""
                                          << "Conflicting name ";
    QTest::newRow("reserved name") << "%T/BA837206-c82e-450b-9845-c7d48f99583d" << none << none << "" << false
                                   << false << int(C::NameConflict) << "" << "Conflicting name ";
    QTest::newRow("63 characters") << "%T/" + QString(63, QLatin1Char('n')) << none << none << "" << false << false
                                   << int(C::Success) << QString(63, QLatin1Char('n')) << "";
    QTest::newRow("64 characters") << "%T/" + QString(64, QLatin1Char('n')) << none << none << "" << false << false
                                   << int(C::NameTooLong) << QString(64, QLatin1Char('n'))
                                   << "The folder name can only be 64 characters long";
    QTest::newRow("inside a backup folder") << "%T/Data/Sub" << QStringList{"%T/Data"} << QStringList{"Data"} << ""
                                            << false << false << int(C::PathConflict) << "Sub"
                                            << "The path is in conflict with %T/Data";
    // The conflict also holds in the other direction, when the new folder would contain an
    // existing one. The unrelated /x comes first in the list, so a check that looks only at the
    // first entry fails here.
    QTest::newRow("around a backup folder") << "%T" << QStringList{"/x", "%T/Data/Sub"} << QStringList{"x", "Sub"}
                                            << "" << false << false << int(C::PathConflict)
                                            << QFileInfo(m_root).fileName()
                                            << "The path is in conflict with %T/Data/Sub";
    // Choosing the same folder again is a name conflict, unlike a folder above or below it, which
    // is a path conflict.
    QTest::newRow("the backup folder itself") << "%T/Data" << QStringList{"%T/Data"} << QStringList{"Data"} << ""
                                              << false << false << int(C::NameConflict) << "" << "Conflicting name ";
    // DataX begins with the text of Data but is not below it, so paths have to be compared by
    // whole components.
    QTest::newRow("sibling with the same start") << "%T/DataX" << QStringList{"%T/Data"} << QStringList{"Data"}
                                                 << "" << false << false << int(C::Success) << "DataX" << "";
    QTest::newRow("other letter case is another folder") << "%T/data/Sub" << QStringList{"%T/Data"}
                                                         << QStringList{"Data"} << "" << false << false
                                                         << int(C::Success) << "Sub" << "";
    // The double slash at the start must survive into the message, as it is part of the share's
    // path.
    QTest::newRow("share inside a share") << "//nas/share/Photos" << QStringList{"//nas/share"} << QStringList{"share"}
                                          << "" << false << false << int(C::PathConflict) << "Photos"
                                          << "The path is in conflict with //nas/share";
    QTest::newRow("hidden folder") << "%T/.hidden" << none << none << "" << false << false << int(C::HiddenParent)
                                   << "" << "Hidden parent";
    QTest::newRow("hidden ancestor") << "%T/.hidden/sub" << none << none << "" << false << false
                                     << int(C::HiddenParent) << "" << "Hidden parent";
    QTest::newRow("hidden backed up") << "%T/.hidden/sub" << none << none << "" << true << false << int(C::Success)
                                      << "sub" << "";
    // This folder lies below its mount point, while the udf row picks the mount point itself, so
    // both positions are covered.
    QTest::newRow("iso9660 mount") << "%T/cdrom/disc" << none << none << "" << false << false
                                   << int(C::ReadOnlyDrive) << "disc" << "Cannot backup a readonly drive";
    QTest::newRow("udf mount") << "%T/dvd" << none << none << "" << false << false << int(C::ReadOnlyDrive) << "dvd"
                               << "Cannot backup a readonly drive";
    // With no network folder backed up yet, a folder from either host is accepted.
    QTest::newRow("first network folder") << "%T/nas2/y" << none << none << "" << false << false << int(C::Success)
                                          << "y" << "";
    QTest::newRow("same network host") << "%T/nas1/x" << QStringList{"%T/nas1/w"} << QStringList{"w"} << "10.0.0.1"
                                       << false << false << int(C::Success) << "x" << "";
    QTest::newRow("second network host") << "%T/nas2/y" << QStringList{"%T/nas1/w"} << QStringList{"w"}
                                         << "10.0.0.1" << false << false << int(C::SecondNetworkDevice) << "y"
                                         << "Can only add folders from a single network device";
    // The same folders as in the row before, but the business role lifts the limit to one network
    // host.
    QTest::newRow("second host, business account") << "%T/nas2/y" << QStringList{"%T/nas1/w"} << QStringList{"w"}
                                                   << "10.0.0.1" << false << true << int(C::Success) << "y" << "";
}

// Faults caught: names that collide, off-by-one length, conflicts missed or invented by a
// case-folding or prefix comparison, hidden or read-only folders accepted, two network hosts.
void FolderCreationTest::validation()
{
    QFETCH(QString, path);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, names);
    QFETCH(QString, shareHost);
    QFETCH(bool, includeHidden);
    QFETCH(bool, business);
    QFETCH(int, code);
    QFETCH(QString, name);
    QFETCH(QString, message);

    // Below a hidden root the setting must stay on, so a hidden refusal cannot be produced and the
    // row would fail for a reason outside the code under test.
    if (m_rootHidden && code == createMountpointEvent::HiddenParent)
        QSKIP("the temporary folder lies below a hidden folder");
    PNSettings::instance()->setIncludeHidden(includeHidden || m_rootHidden);
    Pelto::AccountInfo account;
    account.setBusinessRole(business ? 1 : 0);
    // Must be set before the event is constructed, because the event validates in its constructor
    // and the account role influences the result.
    QVERIFY(Pelto::ApplicationState::setAccountInfo(account));
    for (QString &p : paths)
        p = expand(p);

    // The second argument says whether a network folder is already backed up; the table expresses
    // that through a non-empty host.
    createMountpointEvent event(expand(path), !shareHost.isEmpty(), shareHost, paths, names);
    QCOMPARE(int(event.code()), code);
    QCOMPARE(event.name(), name);
    // The blank at the end of the expected text marks a prefix: "Conflicting name " matches
    // whatever name follows it.
    if (message.endsWith(QLatin1Char(' ')))
        QVERIFY2(event.message().startsWith(message), qPrintable(event.message()));
    else
        QCOMPARE(event.message(), expand(message));
    // A second network device still leaves the event ready although its code is not Success, so
    // isReady() and code() have to be checked separately.
    const bool ready = code == createMountpointEvent::Success || code == createMountpointEvent::SecondNetworkDevice;
    QCOMPARE(event.isReady(), ready);
    // The path is kept in cleaned form: %T/Docs// becomes %T/Docs.
    if (code == createMountpointEvent::Success)
        QCOMPARE(event.path(), QDir::cleanPath(expand(path)));
}

// The test stores exclusions for %T/var and %T/usr; refusedFor names the one expected to stop the
// folder.
void FolderCreationTest::folderInAnExclusionIsRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("refusedFor"); // empty: accepted

    QTest::newRow("below a first-time exclusion") << "%T/var/lib/x" << true << "%T/var";
    QTest::newRow("the excluded folder itself") << "%T/var" << true << "%T/var";
    // variety starts with the letters of var but is a sibling, so it must be accepted.
    QTest::newRow("sibling with the same start") << "%T/variety" << true << "";
    QTest::newRow("the rule switched off") << "%T/var/lib/x" << false << "";
}

// Fault caught: a folder inside /tmp, /var, /usr ... accepted, registered on the service and
// then never scanned, the user told nothing.
void FolderCreationTest::folderInAnExclusionIsRefused()
{
    QFETCH(QString, path);
    QFETCH(bool, active);
    QFETCH(QString, refusedFor);
    PNDAO::createFirstTimeExclusions({expand(QStringLiteral("%T/var")), expand(QStringLiteral("%T/usr"))});
    // Switches the stored rules off directly in the database. It has to happen before the event is
    // constructed, since that is when the folder is checked.
    if (!active)
        QVERIFY(sqliteCli(m_data + QStringLiteral("/db/main.db"),
                          QStringLiteral("UPDATE pnt_excludes SET pnc_active = 0;"))
                    .isEmpty());
    QDir().mkpath(expand(path));
    createMountpointEvent event(expand(path), false, QString(), {}, {});
    if (refusedFor.isEmpty()) {
        QCOMPARE(int(event.code()), int(createMountpointEvent::Success));
        QVERIFY(event.isReady());
        return;
    }
    QCOMPARE(int(event.code()), int(createMountpointEvent::ExcludedFolder));
    QVERIFY(!event.isReady());
    // The message names the excluded folder and not the chosen one: for %T/var/lib/x it says
    // %T/var.
    QCOMPARE(event.message(), QStringLiteral("The folder lies in %1, which is excluded from backup").arg(expand(refusedFor)));
    QCOMPARE(rows(), QString());
}

// The name must come from the link's target, not from the link: "link to docs" gives Docs. The
// trailing slash checks that the link is still resolved when the path ends in one.
void FolderCreationTest::symbolicLinkIsFollowed()
{
    createMountpointEvent event(m_root + QStringLiteral("/link to docs/"), false, QString(), {}, {});
    QCOMPARE(event.path(), m_root + QStringLiteral("/Docs"));
    QCOMPARE(event.name(), QStringLiteral("Docs"));
}

// Makes the folder on disk and an event for it with no other backup folders, so neither a name nor
// a path conflict can arise. Validation is finished on return, but nothing has been sent; that is
// the part of runNetwork().
std::unique_ptr<createMountpointEvent> FolderCreationTest::create(const QString &name)
{
    const QString path = m_root + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return std::make_unique<createMountpointEvent>(path, false, QString(), QStringList(), QStringList());
}

// True means that the create ended properly, not that it succeeded: callers check code()
// afterwards. False means that validation refused the folder, that no end came within kWaitMs, or
// that finished was emitted more than once.
bool FolderCreationTest::runNetwork(createMountpointEvent *event)
{
    if (event->code() != createMountpointEvent::Success || !event->isReady()) {
        qWarning("validation refused the folder: %d %s", int(event->code()), qPrintable(event->message()));
        return false;
    }
    QSignalSpy finished(event, &createMountpointEvent::finished);
    event->startNetwork();
    // A failure already known on return from startNetwork() has to be caught here, or the wait
    // below would run its full minute.
    if (event->code() == createMountpointEvent::NetworkFailed)
        return true; // nothing was sent, nothing will finish
    if (!finished.wait(kWaitMs)) {
        qWarning("the create did not finish");
        return false;
    }
    // Keeps the event loop running a little longer, so that a second finished signal has time to
    // arrive and make the count wrong.
    QTest::qWait(50);
    return finished.count() == 1;
}

// Gives one line per request as method, path, question mark, query and status. The question mark
// stands there even when the query is empty, hence "? 201" in the expectations.
QStringList FolderCreationTest::createRequests()
{
    return backupservice::requestLines(*m_service);
}

// Reads the table with a separate tool instead of PNDAO, so the check does not depend on the code
// that wrote the row. Columns are joined by a vertical bar, and an empty result means no row.
QString FolderCreationTest::rows() const
{
    return sqliteCli(m_data + QStringLiteral("/db/main.db"),
                     QStringLiteral("SELECT pnc_name,pnc_path,pnc_device,pnc_type,pnc_synced,pnc_status FROM pnt_mpl;"));
}

void FolderCreationTest::createSendsOnePostAndWritesTheRow()
{
    const auto event = create(QStringLiteral("My Docs"));
    QVERIFY(runNetwork(event.get()));
    QCOMPARE(int(event->code()), int(createMountpointEvent::Success));
    QCOMPARE(event->message(), QStringLiteral("Success"));
    QVERIFY(event->id() > 0);

    // The blanks in the device name and in the folder name must each be sent as %20.
    const QString device = QStringLiteral("/pfs/%1/My%20PC/My%20Docs").arg(m_user);
    QCOMPARE(createRequests(), QStringList{QStringLiteral("POST %1? 201").arg(device)});
    const LocalService::Request sent = m_service->requests().constFirst();
    QCOMPARE(sent.bodySize, 0);
    QCOMPARE(sent.header("content-type"), QByteArray("application/octet-stream"));
    QVERIFY(sent.header("authorization").startsWith("Basic "));
    QCOMPARE(sent.authUser, m_user);
    QVERIFY(!sent.header("user-agent").isEmpty());
    QCOMPARE(sent.header("x-peltoapiversion"), QByteArray("2.1"));
    QCOMPARE(sent.header("x-pfs-devicename"), QByteArray(kDevice));

    QCOMPARE(rows(), QStringLiteral("My Docs|%1/My Docs|My PC|normal|1|0").arg(m_root));
    // With the file system it lies on.
    const QString identity = PNDAO::selectMountpointById(event->id()).mountIdentity();
    // Checked before the comparison, because two empty identities would be equal and prove
    // nothing.
    QVERIFY(!identity.isEmpty());
    QCOMPARE(identity, Platform::mountIdentityOf(m_root + QStringLiteral("/My Docs")));
    const QJsonObject account = m_service->account(m_user);
    QVERIFY(QJsonDocument(account).toJson().contains("\"My Docs\""));
}

// The service answers 200 for a folder it already has, against 201 for a new one. Both count as
// success, and a live folder must not trigger the restoring signal.
void FolderCreationTest::liveFolderOnTheServiceIsTakenAsItIs()
{
    QCOMPARE(m_service->adminJson("POST", QStringLiteral("/admin/accounts/%1/mountpoints").arg(m_user),
                                  {{"device", kDevice}, {"name", "Photos"}}),
             201);
    const auto event = create(QStringLiteral("Photos"));
    QSignalSpy restoring(event.get(), &createMountpointEvent::restoring);
    QVERIFY(runNetwork(event.get()));
    QCOMPARE(int(event->code()), int(createMountpointEvent::Success));
    QCOMPARE(restoring.count(), 0);
    QCOMPARE(createRequests(), QStringList{QStringLiteral("POST /pfs/%1/My%20PC/Photos? 200").arg(m_user)});
}

// Fault caught: a folder the service holds as deleted taken as created (its uploads would go
// to a deleted folder), or restored with more than one resend.
void FolderCreationTest::deletedFolderIsRestoredWithOneResend()
{
    QCOMPARE(m_service->adminJson("POST", QStringLiteral("/admin/accounts/%1/mountpoints").arg(m_user),
                                  {{"device", kDevice}, {"name", "Old"}, {"deleted", true}}),
             201);
    const auto event = create(QStringLiteral("Old"));
    QSignalSpy restoring(event.get(), &createMountpointEvent::restoring);
    QVERIFY(runNetwork(event.get()));
    QCOMPARE(int(event->code()), int(createMountpointEvent::Success));
    QCOMPARE(restoring.count(), 1);
    QCOMPARE(restoring.constFirst().constFirst().toString(), QStringLiteral("Old"));
    const QString path = QStringLiteral("/pfs/%1/My%20PC/Old").arg(m_user);
    // The service answers 200 to the first request even though the folder is deleted, so the
    // status alone cannot show the deletion. The one resend is told apart by its rs=true query.
    QCOMPARE(createRequests(), (QStringList{QStringLiteral("POST %1? 200").arg(path),
                                            QStringLiteral("POST %1?rs=true 200").arg(path)}));
    // The compact form makes the exact text search possible: it has no blanks, and Qt writes the
    // keys of a JSON object in sorted order.
    const QByteArray account = QJsonDocument(m_service->account(m_user)).toJson(QJsonDocument::Compact);
    QVERIFY2(account.contains("{\"deleted\":false,\"description\":\"\",\"name\":\"Old\"}"), account.constData());
}

// The bound the restore leaves open: a folder still deleted after its restore request ends
// the create instead of resending without end.
void FolderCreationTest::folderThatStaysDeletedEndsAsNetworkFailure()
{
    const QString deletedBody = QStringLiteral("<?xml version=\"1.0\"?><mountPoint><name>Gone</name><device>My PC</device>"
                                               "<user>%1</user><deleted>true</deleted></mountPoint>")
                                    .arg(m_user);
    // No "times" is given, so the resend gets the same deleted answer as the first request.
    QVERIFY(m_service->setFault({{"kind", "status"}, {"status", 200}, {"path", "*/Gone"}, {"body", deletedBody}})
            > 0);
    const auto event = create(QStringLiteral("Gone"));
    QSignalSpy restoring(event.get(), &createMountpointEvent::restoring);
    QVERIFY(runNetwork(event.get()));
    QCOMPARE(int(event->code()), int(createMountpointEvent::NetworkFailed));
    QCOMPARE(restoring.count(), 1);
    // The first request and one restore request; a third would mean that the create keeps trying.
    QCOMPARE(createRequests().size(), 2);
}

// messageEnd is compared with the end of the event's message. An empty value accepts any text that
// is not empty, except in the garbage row, where the message itself must be empty.
void FolderCreationTest::replyFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("messageEnd");

    QTest::newRow("client id refused") << "csid" << int(createMountpointEvent::InvalidCsid) << "Invalid CSID";
    QTest::newRow("server error") << "500" << int(createMountpointEvent::NetworkFailed) << "Internal Server Error";
    QTest::newRow("body that is no folder") << "garbage" << int(createMountpointEvent::NetworkFailed) << "";
    QTest::newRow("stall") << "stall" << int(createMountpointEvent::NetworkFailed) << "";
    QTest::newRow("cut") << "cut" << int(createMountpointEvent::NetworkFailed) << "";
}

// Faults caught: a failure reported as success, a refused client id not told apart, a request
// that never ends.
void FolderCreationTest::replyFailures()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, messageEnd);

    // The refusal of the client id is set for this test's user and for one request; the other
    // faults match by the folder name Failing, which the event below must therefore use.
    if (fault == QLatin1String("csid"))
        QCOMPARE(m_service->adminJson("POST", QStringLiteral("/admin/backupfolders/reject-csid"),
                                      {{"user", m_user}, {"times", 1}}),
                 200);
    else if (fault == QLatin1String("500"))
        QVERIFY(m_service->failWithStatus(QStringLiteral("*/Failing"), 500) > 0);
    else if (fault == QLatin1String("garbage"))
        QVERIFY(m_service->setFault({{"kind", "status"}, {"status", 200}, {"path", "*/Failing"}, {"body", "<x/>"}})
                > 0);
    else if (fault == QLatin1String("stall"))
        QVERIFY(m_service->stall(QStringLiteral("*/Failing"), 30) > 0);
    else
        QVERIFY(m_service->cutAfter(QStringLiteral("*/Failing"), 0) > 0);

    const auto event = create(QStringLiteral("Failing"));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(runNetwork(event.get()));
    // Needed beside the wait in runNetwork(), which would let a create of up to a minute pass.
    QVERIFY(clock.elapsed() < 20000);
    QCOMPARE(int(event->code()), code);
    // The row written while the service was asked goes again: no folder is left that the
    // service does not know.
    QCOMPARE(rows(), QString());
    // The id falls back to -1 together with the removed row, so no caller can look up a folder
    // that is gone.
    QCOMPARE(event->id(), qint64(-1));
    if (fault == QLatin1String("garbage"))
        QVERIFY(event->message().isEmpty());
    else
        QVERIFY2(!event->message().isEmpty() && event->message().endsWith(messageEnd), qPrintable(event->message()));
}

// Fault mended: a row that could not be written was reported as success once the service
// answered, leaving a folder that is backed up nowhere.
void FolderCreationTest::failedRowWriteStaysDatabaseFailed()
{
    const auto event = create(QStringLiteral("NoRow"));
    // The table is dropped after the event is constructed, so validation runs against a whole
    // database and the write of the row is what fails.
    QVERIFY(sqliteCli(m_data + QStringLiteral("/db/main.db"), QStringLiteral("DROP TABLE pnt_mpl;")).isEmpty());
    QVERIFY(runNetwork(event.get()));
    QCOMPARE(int(event->code()), int(createMountpointEvent::DatabaseFailed));
    QCOMPARE(event->message(), QStringLiteral("DatabaseError"));
    QCOMPARE(event->id(), qint64(-1));
    // The request still goes out and is answered with 201, which is the very answer that must not
    // overwrite the database failure.
    QCOMPARE(createRequests(), QStringList{QStringLiteral("POST /pfs/%1/My%20PC/NoRow? 201").arg(m_user)});
}

// The number of requests shows whether a challenge was answered: one means that it was not, two
// that it was answered once. For the endless challenge only a range is given, since what matters
// is that the tries stop.
void FolderCreationTest::challengesAreAnsweredOnlyForTheServiceRealm_data()
{
    QTest::addColumn<QString>("realm");
    QTest::addColumn<int>("times"); // 0: every request
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("minRequests");
    QTest::addColumn<int>("maxRequests");

    QTest::newRow("PFTP once") << "PFTP" << 1 << int(createMountpointEvent::Success) << 2 << 2;
    QTest::newRow("pftp in other case") << "pftp" << 1 << int(createMountpointEvent::Success) << 2 << 2;
    // The single request shows that a challenge from a foreign realm ends the create without a
    // second try.
    QTest::newRow("another realm") << "files" << 1 << int(createMountpointEvent::NetworkFailed) << 1 << 1;
    QTest::newRow("PFTP for ever") << "PFTP" << 0 << int(createMountpointEvent::NetworkFailed) << 1 << 5;
}

// Faults caught: credentials handed to any realm that asks, or a challenge loop without end.
void FolderCreationTest::challengesAreAnsweredOnlyForTheServiceRealm()
{
    QFETCH(QString, realm);
    QFETCH(int, times);
    QFETCH(int, code);
    QFETCH(int, minRequests);
    QFETCH(int, maxRequests);

    QJsonObject fault{{"kind", "status"},
                      {"status", 401},
                      {"path", "*/Guarded"},
                      {"headers", QJsonObject{{"WWW-Authenticate", QStringLiteral("Basic realm=\"%1\"").arg(realm)}}}};
    // Leaving "times" out makes the fault apply to every matching request, which is how the row
    // with 0 gets its endless challenge.
    if (times > 0)
        fault.insert(QStringLiteral("times"), times);
    QVERIFY(m_service->setFault(fault) > 0);
    const auto event = create(QStringLiteral("Guarded"));
    QVERIFY(runNetwork(event.get()));
    QCOMPARE(int(event->code()), code);
    const int sent = createRequests().size();
    QVERIFY2(sent >= minRequests && sent <= maxRequests, qPrintable(createRequests().join(QLatin1Char('\n'))));
}

void FolderCreationTest::untrustedCertificateEndsTheCreate()
{
    // A second service with its own certificate and key, one the client must not accept.
    LocalService rogue({QStringLiteral("--cert"), QStringLiteral(PELTO_ROGUE_SERVER_CERT), QStringLiteral("--key"),
                        QStringLiteral(PELTO_ROGUE_SERVER_KEY)});
    QVERIFY2(rogue.start(), qPrintable(rogue.errorString()));
    // Sends the create to the second service, while the account and the sign-in stay those that
    // init() made on the first.
    PNSettings::instance()->setPort(rogue.apiPort());
    const auto event = create(QStringLiteral("Rogue"));
    QVERIFY(runNetwork(event.get()));
    QCOMPARE(int(event->code()), int(createMountpointEvent::NetworkFailed));
    QVERIFY(!event->message().isEmpty());
    // The connection has to end during the TLS handshake, before any request with credentials is
    // sent. Requests to other listeners of the service do not matter here, so only those that
    // reached the api listener count.
    for (const LocalService::Request &r : rogue.requests())
        QVERIFY2(r.listener != QLatin1String("api"), qPrintable(r.path));
}

// Faults caught: a handed-in manager taken over by the first request (gone with it, so the
// second creation fails or crashes), or a challenge to a later request left unanswered.
void FolderCreationTest::creationsInARowShareOneManager()
{
    QJsonObject fault{{"kind", "status"},
                      {"status", 401},
                      {"path", "*/Second"},
                      {"times", 1},
                      {"headers", QJsonObject{{"WWW-Authenticate", QStringLiteral("Basic realm=\"PFTP\"")}}}};
    // Only the second folder is challenged, and only once, so the first create shows the plain
    // case and the second shows that a used manager still answers challenges.
    QVERIFY(m_service->setFault(fault) > 0);
    // Declared outside the loop so that it outlives both events; each event is destroyed at the
    // end of its pass and must leave the manager intact.
    QNetworkAccessManager shared;
    for (const QString &name : {QStringLiteral("First"), QStringLiteral("Second")}) {
        const auto event = create(name);
        // Has to be handed over before runNetwork() starts the request.
        event->setNetworkAccessManager(&shared);
        QVERIFY(runNetwork(event.get()));
        QCOMPARE(int(event->code()), int(createMountpointEvent::Success));
    }
    // The challenged request and its repeat with credentials are logged separately, so the second
    // folder appears first with 401 and then with 201.
    QCOMPARE(createRequests(), (QStringList{QStringLiteral("POST /pfs/%1/My%20PC/First? 201").arg(m_user),
                                            QStringLiteral("POST /pfs/%1/My%20PC/Second? 401").arg(m_user),
                                            QStringLiteral("POST /pfs/%1/My%20PC/Second? 201").arg(m_user)}));
}

// Runs the tests with a core application, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(FolderCreationTest)
#include "foldercreation.moc"
