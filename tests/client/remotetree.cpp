// The account's tree as the service describes it: the user with its devices, a device with
// its backup folders, a backup folder with its files, and the remote browser's listings.
#include "pndevice.h"
#include "pnfile.h"
#include "pnfolder.h"
#include "pnmountpoint.h"
#include "pnuser.h"

#include "xmlfixture.h"

#include <QTest>
#include <QXmlStreamReader>

#include <memory>

using DevicePairs = QList<QPair<QString, QString>>;

namespace {

QStringList names(const QList<PNDevice> &devices)
{
    QStringList out;
    for (const PNDevice &device : devices)
        out << device.name();
    return out;
}

// The deletion mark is put into the text so that one comparison checks names, order and deletion
// together. This overload serves PNFolder, which hands out its files as values; the next one
// serves PNMountPoint, which hands out pointers.
QStringList names(const QList<PNFile> &files)
{
    QStringList out;
    for (const PNFile &file : files)
        out << file.name() + (file.isDeleted() ? QStringLiteral(" (deleted)") : QString());
    return out;
}

QStringList names(const QList<PNFile *> &files)
{
    QStringList out;
    for (const PNFile *file : files)
        out << file->name() + (file->isDeleted() ? QStringLiteral(" (deleted)") : QString());
    return out;
}

// Revisions are reduced to their numbers, enough to check which ones a folder collected and in
// what order.
QList<qint64> numbers(const QList<PNFileRevision> &revisions)
{
    QList<qint64> out;
    for (const PNFileRevision &revision : revisions)
        out << revision.number();
    return out;
}

// The reader is gone when this returns, so the listing and any error text have to be held by the
// folder.
PNFolder readFolder(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return PNFolder(&reader);
}

}

// The same replies are read in two ways. PNUser, PNDevice and PNMountPoint each read one kind of
// element, while PNFolder accepts any of the kinds tested here and sorts the contents into lists.
// Some fixtures serve both, which shows where the two differ in what they keep.
class RemoteTreeTest : public QObject
{
    Q_OBJECT

private slots:
    void user_data();
    void user();
    void userWithoutLimit_data();
    void userWithoutLimit();
    void flagTexts_data();
    void flagTexts();
    void businessRole_data();
    void businessRole();

    void device_data();
    void device();
    void deviceKinds_data();
    void deviceKinds();
    void deviceValidity_data();
    void deviceValidity();
    void deviceCopyLeavesTheBackupFoldersBehind();

    void mountPoint_data();
    void mountPoint();
    void mountPointDeleted_data();
    void mountPointDeleted();
    void mountPointCopyForAnotherDeletion();

    void folderListingOfAUser_data();
    void folderListingOfAUser();
    void folderListingOfADevice_data();
    void folderListingOfADevice();
    void folderListingOfABackupFolder_data();
    void folderListingOfABackupFolder();
    void folderListingOfAFolder_data();
    void folderListingOfAFolder();
    void folderListingOfAFile();
    void folderListingOfMalformedXml();
};

void RemoteTreeTest::user_data()
{
    QTest::addColumn<QString>("fixture");
    addBothForms("user");
}

void RemoteTreeTest::user()
{
    QFETCH(QString, fixture);
    QXmlStreamReader reader(xmlFixture(fixture));
    const PNUser user(&reader);
    QVERIFY(user.isValid());
    QCOMPARE(user.username(), QStringLiteral("anna"));
    QCOMPARE(user.time(), 1362373567u);
    // The capacity is signed, and -1 has to come through unchanged.
    QCOMPARE(user.capacity(), qint64(-1));
    QCOMPARE(user.usage(), qint64(1024));
    // The four lock flags are false, true, false, true in this order, so a value stored under its
    // neighbour's flag fails.
    QVERIFY(!user.isLocked());
    QVERIFY(user.isReadLocked());
    QVERIFY(!user.isWriteLocked());
    QVERIFY(user.isQuotaWriteLocked());
    QCOMPARE(user.maxDevices(), 3);
    QCOMPARE(user.businessRole(), 1);
    QVERIFY(user.isBusiness());
    QCOMPARE(user.businessName(), QStringLiteral("Acme & Sons"));
    // Android devices are dropped; the copies carry no backup folders.
    QCOMPARE(names(user.devices()), (QStringList{"PC", "iPhone"}));
    QCOMPARE(user.devices().at(0).sid(), QStringLiteral("sid-pc"));
    QCOMPARE(user.devices().at(0).user(), QStringLiteral("anna"));
    // devices() hands out copies, and a copied device has no backup folders;
    // deviceCopyLeavesTheBackupFoldersBehind() tests the copying itself.
    QVERIFY(user.devices().at(0).mountPoints().isEmpty());
}

void RemoteTreeTest::userWithoutLimit_data()
{
    QTest::addColumn<QString>("fixture");
    addBothForms("user-no-limit");
}

void RemoteTreeTest::userWithoutLimit()
{
    QFETCH(QString, fixture);
    QXmlStreamReader reader(xmlFixture(fixture));
    const PNUser user(&reader);
    QCOMPARE(user.username(), QStringLiteral("bob"));
    // The answer here is -1 and not 0, so code that compares a number of devices with this limit
    // has to treat it separately.
    QCOMPARE(user.maxDevices(), -1);
    QCOMPARE(user.time(), 0u);
    QVERIFY(user.isLocked());
    // Both sizes are above 2^32, so 32-bit arithmetic would cut them. They are 5 and 6 times 2^30:
    // a usage above the capacity is reported as it is and not capped.
    QCOMPARE(user.capacity(), qint64(5368709120));
    QCOMPARE(user.usage(), qint64(6442450944));
    QCOMPARE(user.businessRole(), 0); // "admin" in lower case
    QVERIFY(!user.isBusiness());
    QCOMPARE(names(user.devices()), QStringList{"Pelto"});
}

void RemoteTreeTest::flagTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("flag");
    // The words true, on and yes set the flag in any case of letters. Other text leaves it unset,
    // and this includes "1".
    QTest::newRow("true") << "true" << true;
    QTest::newRow("TRUE") << "TRUE" << true;
    QTest::newRow("on") << "on" << true;
    QTest::newRow("Yes") << "Yes" << true;
    QTest::newRow("1") << "1" << false;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("no") << "no" << false;
}

void RemoteTreeTest::flagTexts()
{
    QFETCH(QString, text);
    const QByteArray xml = "<user><username>u</username><write-locked>" + text.toUtf8() + "</write-locked></user>";
    QXmlStreamReader reader(xml);
    // The temporary user lives until the whole check has been evaluated, so reading and asking fit
    // in one statement.
    QTEST(PNUser(&reader).isWriteLocked(), "flag");
}

void RemoteTreeTest::businessRole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("role");
    // Unlike the flags, the role is compared with its case: ADMIN gives 1, USER gives 2, and
    // unknown text such as "admin" or OWNER gives 0.
    QTest::newRow("ADMIN") << "ADMIN" << 1;
    QTest::newRow("USER") << "USER" << 2;
    QTest::newRow("admin") << "admin" << 0;
    QTest::newRow("OWNER") << "OWNER" << 0;
}

void RemoteTreeTest::businessRole()
{
    QFETCH(QString, text);
    const QByteArray xml = "<user><username>u</username><business-role>" + text.toUtf8() + "</business-role></user>";
    QXmlStreamReader reader(xml);
    QTEST(PNUser(&reader).businessRole(), "role");
}

void RemoteTreeTest::device_data()
{
    QTest::addColumn<QString>("fixture");
    addBothForms("device");
}

void RemoteTreeTest::device()
{
    QFETCH(QString, fixture);
    QXmlStreamReader reader(xmlFixture(fixture));
    const PNDevice device(&reader);
    QVERIFY(device.isValid());
    QVERIFY(device.isComputer());
    QCOMPARE(device.name(), QStringLiteral("PC"));
    QCOMPARE(device.type(), QStringLiteral("LAPTOP"));
    QCOMPARE(device.time(), 1362441600u);
    // The deleted backup folder is in the list too, so a caller has to ask each entry whether it
    // is deleted or valid.
    QCOMPARE(device.mountPoints().size(), 2);
    // The device owns these objects, so the pointers are good only as long as it lives.
    const PNMountPoint *a = device.mountPoints().at(0);
    const PNMountPoint *b = device.mountPoints().at(1);
    QCOMPARE(a->name(), QStringLiteral("A"));
    QVERIFY(a->isDeleted());
    QVERIFY(!a->isValid());
    QCOMPARE(b->name(), QStringLiteral("B"));
    QCOMPARE(b->description(), QStringLiteral("Pictures"));
    QVERIFY(b->isValid());
}

void RemoteTreeTest::deviceKinds_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("computer");
    QTest::addColumn<bool>("android");
    // The rows fit a rule of exclusion: a type counts as a computer unless it is empty or exactly
    // IPAD, IPHONE or ANDROID. Hence "ipad" in lower case passes for a computer. A new kind of
    // phone or tablet would need its own exception.
    QTest::newRow("LAPTOP") << "LAPTOP" << true << false;
    QTest::newRow("WORKSTATION") << "WORKSTATION" << true << false;
    QTest::newRow("PELTO") << "PELTO" << true << false;
    QTest::newRow("IPAD") << "IPAD" << false << false;
    QTest::newRow("IPHONE") << "IPHONE" << false << false;
    QTest::newRow("ANDROID") << "ANDROID" << false << true;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("lower-case ipad") << "ipad" << true << false;
}

void RemoteTreeTest::deviceKinds()
{
    QFETCH(QString, type);
    // There is no sid and no user here, so the device is not valid, yet its kind can still be
    // asked: that depends on the type alone.
    const QByteArray xml = "<device><name>d</name><type>" + type.toUtf8() + "</type></device>";
    QXmlStreamReader reader(xml);
    const PNDevice device(&reader);
    QTEST(device.isComputer(), "computer");
    QTEST(device.isAndroid(), "android");
}

void RemoteTreeTest::deviceValidity_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("valid");
    // The fixture is loaded while the table is built, so these rows carry the XML itself, like the
    // ones written in place.
    QTest::newRow("no sid, indented") << xmlFixture(QStringLiteral("device-no-sid.indented.xml")) << false;
    QTest::newRow("no sid, compact") << xmlFixture(QStringLiteral("device-no-sid.compact.xml")) << false;
    // The sid is there and the user is missing, so each of the two is needed for a valid device.
    QTest::newRow("no user") << QByteArray("<device><name>d</name><type>LAPTOP</type><sid>s</sid></device>") << false;
    QTest::newRow("complete")
        << QByteArray("<device><name>d</name><type>LAPTOP</type><sid>s</sid><user>u</user></device>") << true;
}

void RemoteTreeTest::deviceValidity()
{
    QFETCH(QByteArray, xml);
    QXmlStreamReader reader(xml);
    QTEST(PNDevice(&reader).isValid(), "valid");
}

void RemoteTreeTest::deviceCopyLeavesTheBackupFoldersBehind()
{
    QXmlStreamReader reader(xmlFixture(QStringLiteral("device.indented.xml")));
    // The original is kept on the heap so that the test can destroy it while the copies live on.
    auto read = std::make_unique<PNDevice>(&reader);
    const PNDevice copy(*read);
    PNDevice assigned = copy;
    // Construction and assignment are separate code paths, and both have to leave the backup
    // folders behind; assigned goes through both.
    assigned = *read;
    QCOMPARE(copy.name(), QStringLiteral("PC"));
    QCOMPARE(copy.sid(), QStringLiteral("sid-pc"));
    QCOMPARE(copy.time(), 1362441600u);
    QVERIFY(copy.mountPoints().isEmpty());
    QVERIFY(assigned.mountPoints().isEmpty());
    // Only the device that read them deletes them (a sanitizer run catches a second delete).
    read.reset();
    // The original is gone by now, so the copy must hold its own texts.
    QCOMPARE(assigned.user(), QStringLiteral("anna"));
}

void RemoteTreeTest::mountPoint_data()
{
    QTest::addColumn<QString>("fixture");
    addBothForms("mountpoint");
}

// Every file is kept in both forms: the compact reply puts the first file right after the
// `files` tag, where a reader that skips a token after the tag would lose it.
void RemoteTreeTest::mountPoint()
{
    QFETCH(QString, fixture);
    QXmlStreamReader reader(xmlFixture(fixture));
    const PNMountPoint mountPoint(&reader);
    QVERIFY(mountPoint.isValid());
    QCOMPARE(mountPoint.name(), QStringLiteral("Docs"));
    QCOMPARE(mountPoint.description(), QStringLiteral("My documents"));
    QCOMPARE(mountPoint.device(), QStringLiteral("PC"));
    QCOMPARE(mountPoint.user(), QStringLiteral("anna"));
    // Subfolders are kept as plain names, apart from the files.
    QCOMPARE(mountPoint.folders(), (QStringList{"Letters", "Tax 2014"}));
    // A present `deleted` attribute marks a file deleted whatever its value.
    QCOMPARE(names(mountPoint.files()), (QStringList{"a.txt", "b.txt", "c.txt (deleted)"}));
    // The mount point keeps the incomplete b.txt; PNFolder, reading the same fixture in
    // folderListingOfABackupFolder(), leaves it out.
    QCOMPARE(mountPoint.files().at(1)->state(), QStringLiteral("INCOMPLETE"));
    QCOMPARE(mountPoint.files().at(2)->size(), qint64(30));
    // The reader ends on the mount point's own end tag, which lets a device with several backup
    // folders go on to the next.
    QVERIFY(reader.isEndElement());
    QCOMPARE(reader.name(), QLatin1String("mountPoint"));
}

void RemoteTreeTest::mountPointDeleted_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("deleted");
    // The element's text is not looked at.
    QTest::newRow("false, indented") << xmlFixture(QStringLiteral("mountpoint-deleted.indented.xml")) << true;
    QTest::newRow("false, compact") << xmlFixture(QStringLiteral("mountpoint-deleted.compact.xml")) << true;
    // An empty element does not count, so what matters is whether there is any text: "false" means
    // deleted and no text means not deleted.
    QTest::newRow("empty element")
        << QByteArray("<mountPoint><name>n</name><device>d</device><user>u</user><deleted></deleted></mountPoint>")
        << false;
    QTest::newRow("no element")
        << QByteArray("<mountPoint><name>n</name><device>d</device><user>u</user></mountPoint>") << false;
}

void RemoteTreeTest::mountPointDeleted()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, deleted);
    QXmlStreamReader reader(xml);
    const PNMountPoint mountPoint(&reader);
    QCOMPARE(mountPoint.isDeleted(), deleted);
    // Name, device and user are present, so the deletion alone decides validity.
    QCOMPARE(mountPoint.isValid(), !deleted);
}

void RemoteTreeTest::mountPointCopyForAnotherDeletion()
{
    QXmlStreamReader reader(xmlFixture(QStringLiteral("mountpoint-deleted.indented.xml")));
    const PNMountPoint answer(&reader);
    // This constructor takes a pointer and is not the copy constructor. It takes over name, device
    // and user but leaves out the deletion mark and the files, so the result is valid although the
    // source is not.
    const PNMountPoint again(&answer);
    QCOMPARE(again.name(), QStringLiteral("Old"));
    QCOMPARE(again.device(), QStringLiteral("PC"));
    QCOMPARE(again.user(), QStringLiteral("anna"));
    QVERIFY(!again.isDeleted());
    QVERIFY(again.isValid());
    QVERIFY(again.files().isEmpty());
}

void RemoteTreeTest::folderListingOfAUser_data()
{
    QTest::addColumn<QString>("fixture");
    addBothForms("user-listing");
}

void RemoteTreeTest::folderListingOfAUser()
{
    QFETCH(QString, fixture);
    const PNFolder folder = readFolder(xmlFixture(fixture));
    QVERIFY(!folder.hasError());
    // The service's own sync device gives its type without taking a name.
    QCOMPARE(folder.devices(), (DevicePairs{{"", "T1"}, {"PC", "T2"}}));
    QCOMPARE(folder.currentDeviceName(), QStringLiteral("PC"));
    // Devices have a list of their own; names() is for backup folders and subfolders and stays
    // empty here.
    QVERIFY(folder.names().isEmpty());
    QVERIFY(folder.path().isEmpty());
}

void RemoteTreeTest::folderListingOfADevice_data()
{
    QTest::addColumn<QString>("fixture");
    // The device() test reads this fixture through PNDevice. Here PNFolder picks the way of
    // reading from the XML it is given, without being told what it holds.
    addBothForms("device");
}

void RemoteTreeTest::folderListingOfADevice()
{
    QFETCH(QString, fixture);
    const PNFolder folder = readFolder(xmlFixture(fixture));
    QVERIFY(!folder.hasError());
    // A deleted backup folder appears in both lists, so a caller that wants the existing ones has
    // to take deletedNames() away from names().
    QCOMPARE(folder.names(), (QStringList{"A", "B"}));
    QCOMPARE(folder.deletedNames(), QStringList{"A"});
    QVERIFY(folder.files().isEmpty());
}

void RemoteTreeTest::folderListingOfABackupFolder_data()
{
    QTest::addColumn<QString>("fixture");
    addBothForms("mountpoint");
}

void RemoteTreeTest::folderListingOfABackupFolder()
{
    QFETCH(QString, fixture);
    const PNFolder folder = readFolder(xmlFixture(fixture));
    QVERIFY(!folder.hasError());
    QCOMPARE(folder.names(), (QStringList{"Letters", "Tax 2014"}));
    // Completed files only.
    QCOMPARE(names(folder.files()), (QStringList{"a.txt", "c.txt (deleted)"}));
    // The files are listed but their revisions are not collected, unlike in a folder's own listing
    // below.
    QVERIFY(folder.revisions().isEmpty());
}

void RemoteTreeTest::folderListingOfAFolder_data()
{
    QTest::addColumn<QString>("fixture");
    addBothForms("folder");
}

void RemoteTreeTest::folderListingOfAFolder()
{
    QFETCH(QString, fixture);
    PNFolder folder = readFolder(xmlFixture(fixture));
    QVERIFY(!folder.hasError());
    QCOMPARE(folder.names(), (QStringList{"2013", "2014"}));
    // Deleted files stay in the list with their mark. The revisions checked next form one flat
    // list, four numbers for two files, with nothing to show where one file ends.
    QCOMPARE(names(folder.files()), (QStringList{"to bank.txt", "draft.txt (deleted)"}));
    // Each file's current revision, then its listed ones.
    QCOMPARE(numbers(folder.revisions()), (QList<qint64>{3, 2, 1, 1}));
    // The path in use is set by the caller; setPath() stores it as given.
    folder.setPath(QStringLiteral("/anna/PC/Docs/Letters"));
    QCOMPARE(folder.path(), QStringLiteral("/anna/PC/Docs/Letters"));
}

void RemoteTreeTest::folderListingOfAFile()
{
    // A reply about a single file also makes a folder, with that file as its one entry. Its
    // revisions are the current 7 and the listed 6 and 5, while the incomplete latest one, 8, does
    // not appear.
    const PNFolder folder = readFolder(xmlFixture(QStringLiteral("file-history.compact.xml")));
    QVERIFY(!folder.hasError());
    QCOMPARE(names(folder.files()), QStringList{"report & notes.odt (deleted)"});
    QCOMPARE(numbers(folder.revisions()), (QList<qint64>{7, 6, 5}));
}

void RemoteTreeTest::folderListingOfMalformedXml()
{
    // A parse error is no exception: the constructor still gives a folder, so callers have to ask
    // hasError() before they use its lists.
    const PNFolder folder = readFolder(xmlFixture(QStringLiteral("malformed.xml")));
    QVERIFY(folder.hasError());
    QVERIFY(!folder.errorString().isEmpty());
    // A folder that has read nothing reports no error, which tells "not loaded yet" from "failed
    // to load".
    QCOMPARE(PNFolder().hasError(), false);
}

QTEST_GUILESS_MAIN(RemoteTreeTest)
#include "remotetree.moc"
