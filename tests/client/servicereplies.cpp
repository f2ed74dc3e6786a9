// The records read the local service's own replies: the user, a device, a backup folder, a
// folder, a file and an error, with the times the service was given.
#include "pndevice.h"
#include "pnfile.h"
#include "pnfolder.h"
#include "pnmountpoint.h"
#include "pnservererror.h"
#include "pnuser.h"
#include "requestidentity.h"

#include "clientenv.h"
#include "localservice.h"
#include "servicefixture.h"
#include "servicenetwork.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <memory>

using DevicePairs = QList<QPair<QString, QString>>;

namespace {

// 2014-06-17 18:55:52 UTC and a day before.
constexpr qint64 kModified = 1403031352;
// Lies exactly 86400 seconds before kModified, so a record that mixed up the two times would fail
// the comparisons in file() and timesDoNotDependOnTheZone().
constexpr qint64 kCreated = 1402944952;

// Gives the MD5 as 32 lower-case hex digits, the form in which the records' md5() is compared. The
// tests compute it from the uploaded content, so no digest has to be kept in step by hand.
QString md5Hex(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

}

// Checks the client's XML records against replies from a running local service. initTestCase()
// fills one account that the tests share, get() fetches a body, and each test parses it with the
// record under test. Where a listing is involved, the same body goes through PNFolder as well. The
// slots run in declaration order, and namesThatNeedEncoding() adds a device to the shared account,
// so checks on the user's device list use contains() instead of an exact list.
class ServiceRepliesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void user();
    void device();
    void backupFolder();
    void folder();
    void file();
    void timesDoNotDependOnTheZone();
    void namesThatNeedEncoding();
    void error();

private:
    QByteArray get(const QStringList &segments, int expectedStatus = 200);

    // Ended explicitly in cleanupTestCase(), so the service is gone before m_manager, which lives
    // until the test object is destroyed.
    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

// A failed check here makes QtTest skip the test functions, so they can rely on the account, the
// files and the credentials being in place.
void ServiceRepliesTest::initTestCase()
{
    ClientEnv::setUp();
    ClientEnv::freshStore();
    QVERIFY(trustOnlyTheBuildsCa());
    m_manager = std::make_unique<QNetworkAccessManager>();
    // The capacity is 10 * 1024^3 bytes, more than 32 bits can hold, so user() also shows that the
    // value is read as 64 bits. JSON numbers are doubles here, which hold integers of this size
    // exactly.
    QVERIFY(ServiceFixture::startWithAccount(m_service, QStringLiteral("anna"), QStringLiteral("secret"),
                                             QJsonObject{{"capacity", 10737418240.0}, {"max_devices", 3},
                                                         {"read_locked", true}, {"business_role", "ADMIN"},
                                                         {"business_name", "Acme & Sons"}}));
    // Exists to be filtered: user() expects PNUser to drop this device because of its type while
    // keeping PC.
    QCOMPARE(m_service->adminJson("POST", QStringLiteral("/admin/accounts/anna/devices"),
                                  QJsonObject{{"name", "Phone"}, {"type", "ANDROID"}}),
             201);
    // A deleted backup folder is still part of the device's reply. device() expects it to be
    // present but not valid, and to be named in deletedNames().
    QCOMPARE(m_service->adminJson("POST", QStringLiteral("/admin/accounts/anna/mountpoints"),
                                  QJsonObject{{"device", "PC"}, {"name", "Old"}, {"deleted", true}}),
             201);
    // Builds the JSON for one upload to PC/Docs. All files share the two fixed times, and the
    // state is COMPLETED unless the caller says otherwise. The times are cast to double because
    // that is the JSON number type; values near 1.4e9 survive that unchanged.
    auto file = [](const char *path, const char *content, const char *state = "COMPLETED") {
        return QJsonObject{{"device", "PC"},          {"mountpoint", "Docs"},   {"path", path},
                           {"content", content},      {"state", state},         {"mime", "text/plain"},
                           {"created", double(kCreated)}, {"modified", double(kModified)}};
    };
    // One case for each rule tested later: a complete file, an incomplete one, a file one folder
    // down and a file two folders down. The folders are not created separately; they follow from
    // the paths.
    QVERIFY(m_service->addFiles(QStringLiteral("anna"),
                                QJsonArray{file("a.txt", "first"), file("b.txt", "partial", "INCOMPLETE"),
                                           file("Letters/to bank.txt", "Dear bank"),
                                           file("Letters/2014/x.txt", "x")}));
    // A second revision of a.txt.
    QVERIFY(m_service->addFiles(QStringLiteral("anna"), QJsonArray{file("a.txt", "hello")}));

    // Has to come before the first get(), which takes its request headers from this identity.
    RequestIdentity::initialize(m_service->baseUrl());
    RequestIdentity::setCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
}

void ServiceRepliesTest::cleanupTestCase()
{
    m_service.reset();
}

// Sends an authenticated GET and returns the body once the reply is there. A status other than the
// expected one is only logged, and the body is returned anyway. The test then fails in its own
// comparisons, with the warning above them as the explanation.
QByteArray ServiceRepliesTest::get(const QStringList &segments, int expectedStatus)
{
    QNetworkRequest request(serviceUrl(m_service->baseUrl(), segments));
    RequestIdentity::current().addHeaders(request);
    const FetchedReply reply = fetch(m_manager.get(), request);
    if (reply.status != expectedStatus)
        qWarning("GET %s answered %d", qPrintable(segments.join('/')), reply.status);
    return reply.body;
}

// Reads one user reply as PNUser and again as PNFolder, which lists the devices as pairs of name
// and type.
void ServiceRepliesTest::user()
{
    const QByteArray xml = get({QStringLiteral("anna")});
    QXmlStreamReader reader(xml);
    const PNUser user(&reader);
    QVERIFY(user.isValid());
    QCOMPARE(user.username(), QStringLiteral("anna"));
    QCOMPARE(user.capacity(), qint64(10737418240));
    QCOMPARE(user.maxDevices(), 3);
    QVERIFY(user.isReadLocked());
    QVERIFY(!user.isWriteLocked());
    // The role travels as text: the account was created with ADMIN, and the record turns it into
    // the number 1.
    QCOMPARE(user.businessRole(), 1);
    // The ampersand must be escaped in the XML, so this shows that the name comes back decoded.
    QCOMPARE(user.businessName(), QStringLiteral("Acme & Sons"));
    QVERIFY(user.time() > 0);
    QStringList names;
    for (const PNDevice &device : user.devices())
        names << device.name();
    QVERIFY2(names.contains(QStringLiteral("PC")), qPrintable(names.join(',')));
    QVERIFY(!names.contains(QStringLiteral("Phone"))); // Android devices are left out

    // A stream reader only moves forward and the first one is used up, so the second record needs
    // a new reader on the same bytes.
    QXmlStreamReader listing(xml);
    const PNFolder folder(&listing);
    QVERIFY(!folder.hasError());
    QVERIFY(folder.devices().contains(qMakePair(QStringLiteral("PC"), QStringLiteral("WORKSTATION"))));
}

void ServiceRepliesTest::device()
{
    const QByteArray xml = get({QStringLiteral("anna"), QStringLiteral("PC")});
    QXmlStreamReader reader(xml);
    const PNDevice device(&reader);
    QVERIFY(device.isValid());
    QVERIFY(device.isComputer());
    QCOMPARE(device.user(), QStringLiteral("anna"));
    QStringList names;
    // The validity is folded into the name, so one list comparison checks both which backup
    // folders were read and which of them count as valid.
    for (const PNMountPoint *mountPoint : device.mountPoints())
        names << mountPoint->name() + (mountPoint->isValid() ? QString() : QStringLiteral(" (not valid)"));
    // Sorted because the test does not depend on the order in which the service lists them.
    names.sort();
    QCOMPARE(names, (QStringList{"Docs", "Old (not valid)"}));

    QXmlStreamReader listing(xml);
    const PNFolder folder(&listing);
    QStringList listed = folder.names();
    listed.sort();
    // PNFolder keeps the deleted folder among its names and marks it through deletedNames(), so
    // code that wants live folders must take both lists into account.
    QCOMPARE(listed, (QStringList{"Docs", "Old"}));
    QCOMPARE(folder.deletedNames(), QStringList{"Old"});
}

void ServiceRepliesTest::backupFolder()
{
    const QByteArray xml = get({QStringLiteral("anna"), QStringLiteral("PC"), QStringLiteral("Docs")});
    QXmlStreamReader reader(xml);
    const PNMountPoint mountPoint(&reader);
    QVERIFY(mountPoint.isValid());
    QCOMPARE(mountPoint.device(), QStringLiteral("PC"));
    // Two uploaded files lie below Letters, yet the folder appears once, and 2014 does not appear
    // at this level.
    QCOMPARE(mountPoint.folders(), QStringList{"Letters"});
    QStringList files;
    for (const PNFile *file : mountPoint.files())
        files << file->name() + QLatin1Char(' ') + file->state();
    files.sort();
    // PNMountPoint keeps the incomplete file together with its state.
    QCOMPARE(files, (QStringList{"a.txt COMPLETED", "b.txt INCOMPLETE"}));

    QXmlStreamReader listing(xml);
    const PNFolder folder(&listing);
    QCOMPARE(folder.names(), QStringList{"Letters"});
    // The same reply read as PNFolder yields one file: b.txt is left out because its upload is
    // INCOMPLETE.
    QCOMPARE(folder.files().size(), 1);
    QCOMPARE(folder.files().first().name(), QStringLiteral("a.txt"));
}

void ServiceRepliesTest::folder()
{
    const QByteArray xml =
        get({QStringLiteral("anna"), QStringLiteral("PC"), QStringLiteral("Docs"), QStringLiteral("Letters")});
    QXmlStreamReader reader(xml);
    const PNFolder folder(&reader);
    QVERIFY(!folder.hasError());
    // The listing covers one level: 2014 is named, but x.txt inside it is not among the files,
    // which hold just "to bank.txt".
    QCOMPARE(folder.names(), QStringList{"2014"});
    QCOMPARE(folder.files().size(), 1);
    const PNFile file = folder.files().first();
    QCOMPARE(file.name(), QStringLiteral("to bank.txt"));
    // For a file from a listing, abspath() is the containing folder without the file name;
    // fullPath(), checked in file(), includes the name.
    QCOMPARE(file.abspath(), QStringLiteral("/anna/PC/Docs/Letters"));
    QCOMPARE(file.MountpointName(), QStringLiteral("Docs"));
    QCOMPARE(file.md5(), md5Hex("Dear bank"));
    QVERIFY(!folder.revisions().isEmpty());
}

void ServiceRepliesTest::file()
{
    const QByteArray xml =
        get({QStringLiteral("anna"), QStringLiteral("PC"), QStringLiteral("Docs"), QStringLiteral("a.txt")});
    QXmlStreamReader reader(xml);
    const PNFile file(&reader);
    QCOMPARE(file.name(), QStringLiteral("a.txt"));
    QVERIFY(!file.uuid().isEmpty());
    QCOMPARE(file.fullPath(), QStringLiteral("/anna/PC/Docs/a.txt"));
    QCOMPARE(file.state(), QStringLiteral("COMPLETED"));
    // The size and digest belong to the second upload, "hello" with 5 bytes, which replaced
    // "first" as the current content.
    QCOMPARE(file.size(), qint64(5));
    QCOMPARE(file.md5(), md5Hex("hello"));
    QCOMPARE(file.mime(), QStringLiteral("text/plain"));
    QCOMPARE(file.modified(), kModified);
    QCOMPARE(file.created(), kCreated);
    // revisions() holds the earlier revisions without the current one, while revisionCount()
    // includes it: two uploads of a.txt give 1 and 2.
    QCOMPARE(file.revisions().size(), 1);
    QCOMPARE(file.revisions().first().md5(), md5Hex("first"));
    QCOMPARE(file.revisionCount(), 2);

    QXmlStreamReader listing(xml);
    const PNFolder folder(&listing);
    QCOMPARE(folder.files().size(), 1);
    // PNFolder counts differently from PNFile::revisions(): for the same reply its list includes
    // the current revision, hence 2.
    QCOMPARE(folder.revisions().size(), 2);
}

// Reserved characters in names stay inside their segment: a "#" would cut the address, a
// "?" start a query, a "+" turn into a blank.
void ServiceRepliesTest::namesThatNeedEncoding()
{
    // Decoded from UTF-8 because the first letter is outside ASCII; it becomes the two bytes C3 85
    // in the encoded path.
    const QString device = QString::fromUtf8("Åsa's PC #1");
    const QString folder = QStringLiteral("C++ & notes?");
    QVERIFY(m_service->addFiles(QStringLiteral("anna"),
                                QJsonArray{QJsonObject{{"device", device}, {"mountpoint", folder},
                                                       {"path", "100% done.txt"}, {"content", "x"}}}));
    // Drops the requests of earlier tests, so that the log below holds exactly the one made by
    // get().
    m_service->clearRequests();
    const QByteArray xml = get({QStringLiteral("anna"), device, folder});
    QXmlStreamReader reader(xml);
    const PNMountPoint mountPoint(&reader);
    QCOMPARE(mountPoint.name(), folder);
    QCOMPARE(mountPoint.device(), device);
    QCOMPARE(mountPoint.files().size(), 1);
    // The percent sign here is in the reply body, not in the address, and must not be taken for
    // the start of an escape.
    QCOMPARE(mountPoint.files().first()->name(), QStringLiteral("100% done.txt"));
    QCOMPARE(mountPoint.files().first()->MountpointName(), folder);

    const QList<LocalService::Request> seen = m_service->requests();
    QCOMPARE(seen.size(), 1);
    // The decoded path shows that the names arrived whole; the raw path further down fixes the
    // exact encoding, for example # as %23, + as %2B and ? as %3F.
    QCOMPARE(seen.first().path, QStringLiteral("/pfs/anna/") + device + QLatin1Char('/') + folder);
    QVERIFY(seen.first().query.isEmpty());
    QCOMPARE(seen.first().rawPath, QStringLiteral("/pfs/anna/%C3%85sa%27s%20PC%20%231/C%2B%2B%20%26%20notes%3F"));
}

// The service writes UTC; the client reads the same second on a machine east of UTC.
void ServiceRepliesTest::timesDoNotDependOnTheZone()
{
    // Fetched before the zone changes, so only the parsing runs under the other zone.
    const QByteArray xml =
        get({QStringLiteral("anna"), QStringLiteral("PC"), QStringLiteral("Docs"), QStringLiteral("a.txt")});
    // In this notation CET-1 means one hour ahead of UTC, and summer time adds another. Both times
    // fall in June, so reading 18:55:52 as local time would give 1403024152, which is 7200 seconds
    // too early.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // Makes the C library take up the changed variable; setting it alone need not affect
    // conversions that follow.
    tzset();
    QXmlStreamReader reader(xml);
    const PNFile file(&reader);
    // Undone before the comparisons, because a failing QCOMPARE leaves the function at once and
    // the zone would stay in force for the tests after it.
    qunsetenv("TZ");
    tzset();
    QCOMPARE(file.modified(), kModified);
    QCOMPARE(file.created(), kCreated);
}

void ServiceRepliesTest::error()
{
    // The backup folder does not exist. Passing 404 as the expected status keeps get() from
    // logging a warning about the intended failure.
    const QByteArray xml = get({QStringLiteral("anna"), QStringLiteral("PC"), QStringLiteral("Nope")}, 404);
    QXmlStreamReader reader(xml);
    const PNServerError error(&reader);
    QVERIFY(error.isValid());
    QCOMPARE(error.code(), 404);
    QVERIFY(!error.isInsufficientStorage());
    // Only the prefix is fixed; the service's wording after the colon may change without breaking
    // the test.
    QVERIFY(error.toString().startsWith(QStringLiteral("ERROR 404 : ")));
}

// Runs the tests in a QCoreApplication, which provides the event loop for the network code without
// needing a display.
QTEST_GUILESS_MAIN(ServiceRepliesTest)
#include "servicereplies.moc"
