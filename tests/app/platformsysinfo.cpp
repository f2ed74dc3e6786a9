// The platform layer under the application core: the mount table parser, servers of mount
// sources, the machine id and the number derived from it, the autostart entry, the settings
// files and private folders.
#include "autostart/autostart.h"
#include "settings/settingsbackend.h"
#include "sysinfo/mounttable.h"
#include "sysinfo/privatefolders.h"
#include "sysinfo/systemsource.h"

#include "testtmp.h"

#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Creates missing parent folders first, because opening a QFile makes none, and replaces the
// content of a file that exists. The result is false when the open fails or fewer bytes are taken
// than given. The file is closed on return, so a reader called next finds the full content.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Reads the mode with lstat, so a symbolic link is reported as itself and not as its target. The
// -1 for a path that can't be read equals no mode, so a comparison with 0600 or 0700 fails for a
// missing file.
int modeOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // st_mode also carries the file type: a regular file of mode 0600 has 0100600 there, and the
    // mask leaves 0600. The setuid, setgid and sticky bits stay in, so a folder with setgid would
    // read 02700 and not 0700.
    return int(info.st_mode & 07777);
}

}

// Qt Test runs these slots in the order of their declaration, initTestCase first, and calls a test
// with a _data slot once per row. The cases share the folder m_tmp, where each works under names
// of its own, and the configuration root, which is state of the whole process: a case that sets it
// has to reset it at its end.
class PlatformSysInfoTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void parseMountInfo();
    void mountOfLongestPrefix();
    void driveOfAPath_data();
    void driveOfAPath();
    void hostOfMountSource_data();
    void hostOfMountSource();
    void networkFileSystems();

    void machineIdFallback();
    void volumeSerialIsStable();

    void execLineQuoting_data();
    void execLineQuoting();
    void autostartEntry();

    void settingsFiles();
    void privateFolder();

private:
    QString m_tmp;
};

// Leftovers of an earlier run have to go: machineIdFallback starts from two missing files,
// autostartEntry and settingsFiles expect no entry and no settings file at first, and
// privateFolder can't make its link where one exists.
void PlatformSysInfoTest::initTestCase()
{
    m_tmp = testTempRoot();
    QDir(m_tmp).removeRecursively();
    QDir().mkpath(m_tmp);
}

void PlatformSysInfoTest::parseMountInfo()
{
    // The fields before the lone "-" vary in number (one optional field, two, or none), so type
    // and source can only be found from that separator. Of the six lines three are dropped: the
    // one without a separator, the one with nothing behind it and the blank one. The last line has
    // no newline and still counts.
    const QByteArray text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
        "36 35 98:0 /mnt1 /mnt/with\\040space\\011tab rw,noatime master:1 propagate_from:2 - cifs //srv/a\\134b rw\n"
        "garbage line without separator\n"
        "40 22 0:50 / /short rw - \n"
        "\n"
        "41 22 0:51 / /last rw - nfs4 host:/x rw";
    const QList<Platform::MountEntry> entries = Platform::parseMountInfo(text);
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0).mountPoint, QStringLiteral("/"));
    QCOMPARE(entries.at(0).fsType, QStringLiteral("ext4"));
    QCOMPARE(entries.at(0).source, QStringLiteral("/dev/sda1"));
    // Octal escapes are decoded in the mount point and in the source alike: \040 is 32, a blank,
    // \011 is 9, a tab, and \134 is 92, a backslash.
    QCOMPARE(entries.at(1).mountPoint, QStringLiteral("/mnt/with space\ttab"));
    QCOMPARE(entries.at(1).fsType, QStringLiteral("cifs"));
    QCOMPARE(entries.at(1).source, QStringLiteral("//srv/a\\b"));
    QCOMPARE(entries.at(2).mountPoint, QStringLiteral("/last"));

    // The system's own table parses and holds the root.
    const Platform::MountTable table = Platform::MountTable::current();
    // The folder of the test need not be a mount point itself; the mount of "/" covers any
    // absolute path, so a lookup in a table that was read properly finds an entry.
    QVERIFY(!table.entries().isEmpty());
    QVERIFY(table.mountOf(m_tmp).has_value());
}

void PlatformSysInfoTest::mountOfLongestPrefix()
{
    const Platform::MountTable table(Platform::parseMountInfo(
        "1 0 0:1 / / rw - ext4 /dev/a rw\n"
        "2 1 0:2 / /data rw - nfs srv:/one rw\n"
        "3 1 0:3 / /data rw - ext4 /dev/b rw\n" // mounted later on the same point: hides the first
        "4 3 0:4 / /data/deep rw - cifs //srv/x rw\n"));
    // Three entries lie above /data/file: "/" and /data twice. The longest mount point wins, and
    // between the two equal ones the later, which gives /dev/b.
    QCOMPARE(table.mountOf(QStringLiteral("/data/file"))->source, QStringLiteral("/dev/b"));
    QCOMPARE(table.mountOf(QStringLiteral("/data/deep/x"))->fsType, QStringLiteral("cifs"));
    // A prefix counts only up to a whole path component: /data/deeper begins with the letters of
    // /data/deep but lies beside it, so it belongs to /data. In the same way /database below
    // belongs to "/".
    QCOMPARE(table.mountOf(QStringLiteral("/data/deeper"))->source, QStringLiteral("/dev/b"));
    // The ".." is resolved before the match. Compared as plain text, the path would land on the
    // cifs mount of /data/deep instead of /data.
    QCOMPARE(table.mountOf(QStringLiteral("/data/deep/../file"))->source, QStringLiteral("/dev/b"));
    QCOMPARE(table.mountOf(QStringLiteral("/database"))->source, QStringLiteral("/dev/a"));
    QVERIFY(table.isMountPoint(QStringLiteral("/data/deep/")));
    QVERIFY(!table.isMountPoint(QStringLiteral("/data/deep/x")));
    QVERIFY(table.isOnNetwork(QStringLiteral("/data/deep/x")));
    // The nfs mount on /data is hidden by the later ext4 one, so its type must not leak into the
    // answer for paths below it.
    QVERIFY(!table.isOnNetwork(QStringLiteral("/data/x")));
    // An empty table gives no value; it does not invent a root entry.
    QVERIFY(!Platform::MountTable().mountOf(QStringLiteral("/x")).has_value());
}

// The root column is the place where the drive belongs, with a closing slash, and it is expected
// even when nothing is mounted there; present then tells whether a mount really is at that place.
// Both are needed to tell a missing drive from a plain folder on the system drive.
void PlatformSysInfoTest::driveOfAPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("fstab");
    QTest::addColumn<QStringList>("mounted"); // mount points beside "/"
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("present");
    // A typed empty list, since the stream operator of a row takes the column's type from the
    // expression.
    const QStringList none;
    QTest::newRow("system drive") << "/home/a/Sync" << QByteArray() << none << "/" << true;
    QTest::newRow("removable drive plugged in")
        << "/media/a/DISK/Sync" << QByteArray() << QStringList{"/media/a/DISK"} << "/media/a/DISK/" << true;
    // Same path as the row above without the mount. The root stays /media/a/DISK/ by the layout of
    // /media (user, then drive), and must not fall back to "/", which is present.
    QTest::newRow("removable drive unplugged") << "/media/a/DISK/Sync" << QByteArray() << none << "/media/a/DISK/" << false;
    QTest::newRow("removable drive of /run/media unplugged")
        << "/run/media/a/DISK/Sync" << QByteArray() << none << "/run/media/a/DISK/" << false;
    QTest::newRow("/mnt entry unmounted") << "/mnt/usb/Sync" << QByteArray() << none << "/mnt/usb/" << false;
    // A real mount beats the place guessed from the path: by layout alone the root would be
    // /mnt/usb/, yet the table has a mount one level deeper. The next row is the opposite case, a
    // mount above the guess.
    QTest::newRow("a drive mounted below the /mnt entry")
        << "/mnt/usb/part/Sync" << QByteArray() << QStringList{"/mnt/usb/part"} << "/mnt/usb/part/" << true;
    QTest::newRow("a drive mounted on /mnt itself") << "/mnt/Sync" << QByteArray() << QStringList{"/mnt"} << "/mnt/" << true;
    // /srv is not one of the usual places for drives, so only the fstab line reveals that
    // /srv/data should be a mount; without it the answer would be "/" and present.
    QTest::newRow("fstab entry unmounted")
        << "/srv/data/Sync" << QByteArray("/dev/sdb1 /srv/data ext4 noauto 0 0\n") << none << "/srv/data/" << false;
    QTest::newRow("fstab entry mounted")
        << "/srv/data/Sync" << QByteArray("/dev/sdb1 /srv/data ext4 defaults 0 0\n") << QStringList{"/srv/data"}
        << "/srv/data/" << true;
    QTest::newRow("fstab blank written as octal")
        << "/srv/my disk/Sync" << QByteArray("LABEL=x /srv/my\\040disk ext4 defaults 0 0\n") << none << "/srv/my disk/"
        << false;
    // Nothing here may count as a drive: the line for /srv/old is commented out, swap has "none"
    // for a mount point, and the root is no separate drive. The path therefore belongs to "/".
    QTest::newRow("fstab comments, swap and the root left out")
        << "/srv/old/Sync" << QByteArray("# /dev/sdc /srv/old ext4 defaults 0 0\n/dev/sda2 none swap sw 0 0\n"
                                         "/dev/sda1 / ext4 defaults 0 1\n")
        << none << "/" << true;
}

// Would catch a drive taken for connected because its empty mount point is there, and a
// drive taken for missing because its place lies deeper or shallower than expected.
void PlatformSysInfoTest::driveOfAPath()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, fstab);
    QFETCH(QStringList, mounted);
    QByteArray mountInfo = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
    // Number 1 is taken by the root line, which is also the parent of each added mount.
    int id = 2;
    // For /media/a/DISK this adds "2 1 8:2 / /media/a/DISK rw - ext4 /dev/sdb1 rw". Blanks in a
    // mount point go in as \040, because the fields of a line are split at blanks.
    for (const QString &point : mounted)
        mountInfo += QByteArray::number(id++) + " 1 8:2 / " + QFile::encodeName(point).replace(" ", "\\040")
            + " rw - ext4 /dev/sdb1 rw\n";
    // Both tables come from the text of the row, so the drives of the machine running the test
    // have no influence.
    const Platform::VolumeState drive = Platform::volumeOf(path, Platform::MountTable(Platform::parseMountInfo(mountInfo)),
                                                           Platform::parseFstabMountPoints(fstab));
    QTEST(drive.root, "root");
    QTEST(drive.present, "present");
}

// An empty host means that the source names no server. The user before "@" is dropped, and the
// brackets of an IPv6 address are removed after they have served to tell its colons from the one
// before the path.
void PlatformSysInfoTest::hostOfMountSource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("host");
    QTest::newRow("nfs") << "fileserver:/export/home" << "fileserver";
    QTest::newRow("nfs by address") << "10.0.0.5:/export" << "10.0.0.5";
    QTest::newRow("nfs bracketed IPv6") << "[fd00::1]:/export" << "fd00::1";
    QTest::newRow("cifs") << "//nas.local/share" << "nas.local";
    QTest::newRow("cifs without share") << "//nas" << "nas";
    QTest::newRow("sshfs with user") << "bob@build-host:/home/bob" << "build-host";
    QTest::newRow("sshfs home") << "bob@build-host:" << "build-host";
    // A 9p source is a bare tag with neither "//" nor a colon, so there is no host to find,
    // although networkFileSystems counts 9p as a network type.
    QTest::newRow("9p tag") << "hostshare" << "";
    QTest::newRow("local device") << "/dev/sda1" << "";
    QTest::newRow("empty") << "" << "";
}

void PlatformSysInfoTest::hostOfMountSource()
{
    QFETCH(QString, source);
    QFETCH(QString, host);
    QCOMPARE(Platform::hostOfMountSource(source), host);
}

// The names are matched with their subtype: "fuse.sshfs" is on the network while plain "fuse" is
// not. The type is passed as the message too, so that a failure in the loop names it.
void PlatformSysInfoTest::networkFileSystems()
{
    for (const char *type : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p", "afs"})
        QVERIFY2(Platform::isNetworkFileSystem(QString::fromLatin1(type)), type);
    for (const char *type : {"ext4", "btrfs", "tmpfs", "fuse", "overlay", "vfat", ""})
        QVERIFY2(!Platform::isNetworkFileSystem(QString::fromLatin1(type)), type);
}

void PlatformSysInfoTest::machineIdFallback()
{
    const QString first = m_tmp + QStringLiteral("/etc/machine-id");
    const QString second = m_tmp + QStringLiteral("/dbus/machine-id");
    // The paths are given in order of preference. The one object is asked again after each change
    // of the files, so it must read them anew and keep no earlier answer.
    const Platform::LinuxSystemSource source({first, second});
    QCOMPARE(source.machineId(), QByteArray());

    // Only the second file exists now. Its upper-case digits come back in lower case and the
    // newline is cut off.
    QVERIFY(writeFile(second, "ABCDEF0123456789abcdef0123456789\n"));
    QCOMPARE(source.machineId(), QByteArray("abcdef0123456789abcdef0123456789"));
    // A first file that is not yet filled in, as on a first boot, is passed over.
    QVERIFY(writeFile(first, "uninitialized\n"));
    QCOMPARE(source.machineId(), QByteArray("abcdef0123456789abcdef0123456789"));
    QVERIFY(writeFile(first, "0123456789abcdef0123456789abcdef\n"));
    QCOMPARE(source.machineId(), QByteArray("0123456789abcdef0123456789abcdef"));
}

void PlatformSysInfoTest::volumeSerialIsStable()
{
    const QByteArray id = "0123456789abcdef0123456789abcdef";
    const auto serial = Platform::volumeSerialFromMachineId(id);
    QVERIFY(serial.has_value());
    // The id is normalised before the number is derived, so raw file content with its newline, and
    // upper-case digits, give the number of the plain id.
    QCOMPARE(Platform::volumeSerialFromMachineId(id + "\n"), serial);
    QCOMPARE(Platform::volumeSerialFromMachineId(id.toUpper()), serial);
    QVERIFY(Platform::volumeSerialFromMachineId("fedcba9876543210fedcba9876543210") != serial);
    // Nothing of the id itself shows in the number.
    QVERIFY(*serial != 0x01234567u);
    // No number is derived from an id that is empty, has 16 digits instead of 32, or has 32
    // characters of which the last, "g", is no hex digit.
    QVERIFY(!Platform::volumeSerialFromMachineId("").has_value());
    QVERIFY(!Platform::volumeSerialFromMachineId("0123456789abcdef").has_value());
    QVERIFY(!Platform::volumeSerialFromMachineId("0123456789abcdef0123456789abcdeg").has_value());
    // This machine has an id, and the same number each time it is asked.
    if (!Platform::SystemSource::current().machineId().isEmpty())
        QCOMPARE(Platform::systemVolumeSerial(), Platform::systemVolumeSerial());
}

void PlatformSysInfoTest::execLineQuoting_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain path") << QStringList{"/usr/bin/peltonest"} << "/usr/bin/peltonest";
    QTest::newRow("space") << QStringList{"/opt/My App/peltonest"} << "\"/opt/My App/peltonest\"";
    QTest::newRow("specials in quotes") << QStringList{"/opt/a\"b$c`d\\e/x"} << "\"/opt/a\\\"b\\$c\\`d\\\\e/x\"";
    QTest::newRow("percent") << QStringList{"/opt/100%/x"} << "/opt/100%%/x";
    QTest::newRow("with arguments") << QStringList{"/usr/bin/p", "--minimized", "a b"}
                                    << "/usr/bin/p --minimized \"a b\"";
    // Without the quotes an empty argument would vanish from the line, and parsing would give one
    // argument instead of two.
    QTest::newRow("empty argument") << QStringList{"/usr/bin/p", ""} << "/usr/bin/p \"\"";
}

void PlatformSysInfoTest::execLineQuoting()
{
    QFETCH(QStringList, command);
    QFETCH(QString, exec);
    QCOMPARE(Platform::Autostart::execLine(command), exec);
    // The same row read backwards: parsing has to undo the quoting exactly, because the autostart
    // entry is read back into a command.
    QCOMPARE(Platform::Autostart::parseExecLine(exec), command);
}

void PlatformSysInfoTest::autostartEntry()
{
    // Moves the entry below the test's folder, so the autostart folder of the user running the
    // test is left alone.
    Platform::setConfigRoot(m_tmp + QStringLiteral("/config"));
    const Platform::Autostart entry(QStringLiteral("Tovena Backup"));
    QCOMPARE(entry.entryPath(), m_tmp + QStringLiteral("/config/autostart/Tovena Backup.desktop"));
    QVERIFY(!entry.exists());
    QVERIFY(entry.command().isEmpty());
    // Removing an entry that is not there counts as success.
    QVERIFY(entry.remove());

    // The blank calls for quotes and the backslash passes both escapes: one becomes two by the
    // Exec quoting and four by the entry format, which the literal further down writes as eight.
    const QString program = QStringLiteral("/opt/Tovena Backup/bin\\dir/peltonest");
    QVERIFY(entry.set(program));
    QVERIFY(entry.exists());
    QCOMPARE(entry.command(), QStringList{program});

    QFile file(entry.entryPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    QVERIFY(text.contains("\nName=Tovena Backup\n"));
    // Exec quoting first, then the entry format's own escape of the backslash.
    QVERIFY(text.contains("\nExec=\"/opt/Tovena Backup/bin\\\\\\\\dir/peltonest\"\n"));

    QVERIFY(entry.remove());
    QVERIFY(!entry.exists());
    // An empty root brings back the default for the cases that follow.
    Platform::setConfigRoot(QString());
}

void PlatformSysInfoTest::settingsFiles()
{
    const QString root = m_tmp + QStringLiteral("/settings-root");
    Platform::setConfigRoot(root);
    QCOMPARE(Platform::configRoot(), root);
    QCOMPARE(Platform::userSettingsPath(QStringLiteral("Org"), QStringLiteral("App")),
             root + QStringLiteral("/Org/App.conf"));
    QCOMPARE(Platform::organizationSettingsPath(QStringLiteral("Org")), root + QStringLiteral("/Org.conf"));

    auto settings = Platform::openUserSettings(QStringLiteral("Org"), QStringLiteral("App"));
    // Opening alone leaves no file behind; it appears with the commit, which is also where the
    // private modes of file and folder are checked.
    QVERIFY(!QFile::exists(settings->fileName()));
    settings->setValue(QStringLiteral("group/key"), true);
    QVERIFY(Platform::commit(*settings));
    QCOMPARE(modeOf(settings->fileName()), 0600);
    QCOMPARE(modeOf(root + QStringLiteral("/Org")), 0700);

    // Sets a known mode first. The organization's file lies directly in the root, so its commit
    // may narrow the file but not the folder, which other programs share.
    QVERIFY(::chmod(QFile::encodeName(root).constData(), 0755) == 0);
    auto organization = Platform::openOrganizationSettings(QStringLiteral("Org"));
    organization->setValue(QStringLiteral("Switch"), false);
    QVERIFY(Platform::commit(*organization));
    QCOMPARE(modeOf(organization->fileName()), 0600);
    // The shared configuration folder keeps its mode.
    QCOMPARE(modeOf(root), 0755);

    QSettings reader(root + QStringLiteral("/Org/App.conf"), QSettings::IniFormat);
    QCOMPARE(reader.value(QStringLiteral("group/key")).toString(), QStringLiteral("true"));
    Platform::setConfigRoot(QString());
    QVERIFY(Platform::configRoot() != root);
}

void PlatformSysInfoTest::privateFolder()
{
    const QString folder = m_tmp + QStringLiteral("/private/a/b");
    QVERIFY(Platform::ensurePrivateFolder(folder));
    QCOMPARE(modeOf(folder), 0700);
    // Loosens the mode of a folder that exists already: the second call has to tighten it again,
    // not just accept the folder.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    QVERIFY(Platform::ensurePrivateFolder(folder));
    QCOMPARE(modeOf(folder), 0700);

    // The link is refused although its target is a folder with the right mode, so the check looks
    // at the link itself. An empty path and a plain file are refused as well.
    const QString link = m_tmp + QStringLiteral("/private/link");
    QVERIFY(QFile::link(folder, link));
    QVERIFY(!Platform::ensurePrivateFolder(link));
    QVERIFY(!Platform::ensurePrivateFolder(QString()));

    const QString file = m_tmp + QStringLiteral("/private/file");
    QVERIFY(writeFile(file, "x"));
    QVERIFY(!Platform::ensurePrivateFolder(file));
}

QTEST_GUILESS_MAIN(PlatformSysInfoTest)
#include "platformsysinfo.moc"
