// Presence of backup folders over a fake mount table and fstab, on a real tree whose path
// holds a blank: a drive that is unplugged leaves its empty mount directory, which must not
// count as the folder.
#include "sysinfo/fakesystemsource.h"
#include "sysinfo/folderpresence.h"
#include "sysinfo/mounttable.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using Platform::FolderPresence;

// The tests never touch the real mount table: each one rewrites the text in m_system and then asks
// FolderPresence, so the text has to be complete before the query. The directories on disk stay
// the same throughout, which leaves the two tables and what FolderPresence remembers as the things
// that vary.
class FolderPresenceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void presence_data();
    void presence();
    void mountSeenHoldingTheFolderMustStayMounted();
    void opticalDiscs_data();
    void opticalDiscs();

private:
    QByteArray mountLine(int id, const QString &point, const char *type) const;

    // The blank in this name puts one into every mount point, so both tables have to carry it as
    // \040, the way the kernel and fstab write it.
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/pelto presence XXXXXX")};
    QString m_root;
    Platform::FakeSystemSource m_system;
    // Declared after m_system so that it is destroyed first, while the fake it was given still
    // exists.
    std::unique_ptr<Platform::FakeSystemSource::Installer> m_installed;
};

void FolderPresenceTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Links in the temp path are resolved once, so folders, table entries and expected mount
    // points share one spelling.
    m_root = QDir(m_dir.path()).canonicalPath();
    // "/nowhere" is left out on purpose; the other folders exist even when their drive counts as
    // unplugged.
    for (const char *dir : {"plain", "usb/photos", "outer/inner/x", "seen/folder", "cd"})
        QVERIFY(QDir().mkpath(m_root + QLatin1Char('/') + QLatin1String(dir)));
    m_installed = std::make_unique<Platform::FakeSystemSource::Installer>(&m_system);
}

void FolderPresenceTest::init()
{
    // Runs before every data row. A mount point remembered from "fstab drive mounted" could
    // otherwise decide the next row, which is meant to be answered from fstab alone.
    FolderPresence::forgetAll();
}

QByteArray FolderPresenceTest::mountLine(int id, const QString &point, const char *type) const
{
    // The id fills both the minor number and the device name: id 31 with "/usb" gives "31 22 8:31
    // / <root>/usb rw - ext4 /dev/sd31 rw". Parent 22 is the id of the root line that the tests
    // put in front.
    const QString escaped = QString(m_root + point).replace(QLatin1Char(' '), QLatin1String("\\040"));
    return QStringLiteral("%1 22 8:%1 / %2 rw - %3 /dev/sd%1 rw\n").arg(id).arg(escaped, QLatin1String(type)).toUtf8();
}

void FolderPresenceTest::presence_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("mounted"); // below the root, ext4
    QTest::addColumn<QStringList>("fstab");   // below the root
    QTest::addColumn<bool>("present");

    const QStringList none;
    QTest::newRow("plain folder") << "/plain" << none << none << true;
    QTest::newRow("path gone") << "/nowhere" << none << none << false;
    QTest::newRow("fstab drive mounted") << "/usb/photos" << QStringList{"/usb"} << QStringList{"/usb"} << true;
    QTest::newRow("fstab drive unplugged") << "/usb/photos" << none << QStringList{"/usb"} << false;
    QTest::newRow("the fstab mount point itself") << "/usb" << none << QStringList{"/usb"} << false;
    QTest::newRow("deeper fstab drive mounted") << "/outer/inner/x" << QStringList{"/outer/inner"}
                                                << QStringList{"/outer", "/outer/inner"} << true;
    // The outer drive is mounted but the nearer fstab entry is not, so a check that settled for
    // any mounted parent would wrongly say present.
    QTest::newRow("deeper fstab drive unplugged") << "/outer/inner/x" << QStringList{"/outer"}
                                                  << QStringList{"/outer", "/outer/inner"} << false;
    QTest::newRow("fstab drive elsewhere") << "/plain" << none << QStringList{"/usb"} << true;
}

// Fault caught: a folder on an unplugged drive taken as present (every file would look gone).
void FolderPresenceTest::presence()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, mounted);
    QFETCH(QStringList, fstab);
    QFETCH(bool, present);

    m_system.mountInfoText = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    // Ids start at 31, clear of the root line's 22.
    int id = 30;
    for (const QString &point : mounted)
        m_system.mountInfoText += mountLine(++id, point, "ext4");
    // The root entry and the swap entry, whose mount point is "none", are in every row and must
    // not make a folder absent.
    m_system.fstabText = "/dev/sda1 / ext4 defaults 0 1\nUUID=ab none swap sw 0 0\n";
    for (const QString &point : fstab)
        m_system.fstabText += QStringLiteral("/dev/sdz %1 ext4 noauto 0 2\n")
                                  .arg(QString(m_root + point).replace(QLatin1Char(' '), QLatin1String("\\040")))
                                  .toUtf8();
    QCOMPARE(FolderPresence::isPresent(m_root + folder), present);
}

// With fstab empty, only the mount seen by the first isPresent() call can tell the second that
// something is missing. Calling forgetAll() in between would defeat the test.
void FolderPresenceTest::mountSeenHoldingTheFolderMustStayMounted()
{
    const QString folder = m_root + QStringLiteral("/seen/folder");
    m_system.fstabText.clear();
    m_system.mountInfoText = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + mountLine(40, QStringLiteral("/seen"), "vfat");
    QVERIFY(FolderPresence::isPresent(folder));
    QCOMPARE(FolderPresence::rememberedMountPoint(folder), m_root + QStringLiteral("/seen"));

    m_system.mountInfoText = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    QVERIFY(QFileInfo::exists(folder)); // the empty directory stays behind
    QVERIFY(!FolderPresence::isPresent(folder));

    // The drive returns under id 41 instead of 40, so the remembered mount has to be matched by
    // its mount point, not its id.
    m_system.mountInfoText += mountLine(41, QStringLiteral("/seen"), "vfat");
    QVERIFY(FolderPresence::isPresent(folder));
}

void FolderPresenceTest::opticalDiscs_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("optical");
    QTest::newRow("iso9660") << "iso9660" << true;
    QTest::newRow("udf") << "udf" << true;
    QTest::newRow("ext4") << "ext4" << false;
}

void FolderPresenceTest::opticalDiscs()
{
    QFETCH(QString, type);
    QFETCH(bool, optical);
    m_system.mountInfoText = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + mountLine(50, QStringLiteral("/cd"), qPrintable(type));
    QCOMPARE(Platform::isOnOpticalDisc(m_root + QStringLiteral("/cd")), optical);
    // Same table, but this folder lies on the ext4 root, so the disc must not colour the answer
    // for other paths.
    QVERIFY(!Platform::isOnOpticalDisc(m_root + QStringLiteral("/plain")));
}

QTEST_GUILESS_MAIN(FolderPresenceTest)
#include "folderpresence.moc"
