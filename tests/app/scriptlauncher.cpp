// Starting scripts detached, and the private folders they are written to: a real /bin/sh
// started by the system launcher reports what it was given and where it runs.
#include "launcher/launcher.h"
#include "launcher/scriptfolder.h"

#include "testtmp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The script runs on after startDetached returns, so its report is polled for up to this limit.
constexpr int kScriptWaitMs = 20000;

// Writes what the script sees into $1: its other arguments (one per line), its folder, its
// session, and where its standard input comes from.
const QByteArray kReporter = R"SH(#!/bin/sh
out=$1
shift
{
    for argument in "$@"; do printf 'arg:%s\n' "$argument"; done
    printf 'pwd:%s\n' "$(pwd)"
    printf 'session:%s\n' "$(sed 's/^.*) //' /proc/$$/stat | cut -d' ' -f4)"
    printf 'stdin:%s\n' "$(readlink /proc/$$/fd/0)"
    if [ -t 1 ]; then echo 'stdout:terminal'; else echo 'stdout:none'; fi
} > "$out.part"
mv "$out.part" "$out"
)SH";

// Reads the mode with lstat, so a symbolic link is judged itself and not followed. A failure gives
// -1, which can't equal an expected mode such as 0700.
int modeOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type but keeps the sticky bit, so a sticky folder open to everyone
    // reads 01777 and not 0777.
    return info.st_mode & 07777;
}

}

class ScriptLauncherTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void startsDetachedInItsOwnSession();
    void failsForAMissingFolderOrScript();

    void privateFolders();
    void unsafeParentIsRefused_data();
    void unsafeParentIsRefused();

private:
    QString m_root;
};

void ScriptLauncherTest::initTestCase()
{
    m_root = testTempRoot() + QStringLiteral("/launcher");
    QDir(m_root).removeRecursively();
    QVERIFY(QDir().mkpath(m_root));
    // mkpath leaves the mode to the umask, so it is set here: privateFolders needs this root to be
    // accepted as a parent, and group-writable parents are refused.
    QVERIFY(QFile::setPermissions(m_root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void ScriptLauncherTest::startsDetachedInItsOwnSession()
{
    // The blank in the name shows whether the working folder arrives as one path.
    const QString folder = m_root + QStringLiteral("/run here");
    QVERIFY(QDir().mkpath(folder));
    const QString script = m_root + QStringLiteral("/reporter.sh");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is never given execute permission, so the launcher has to start it without relying
    // on that bit.
    file.write(kReporter);
    file.close();

    const QString out = m_root + QStringLiteral("/report.txt");
    // A report from an earlier run would end the wait below at once.
    QFile::remove(out);
    // These hold what a shell would split or expand, a non-ASCII name and an empty argument, which
    // must still be passed on.
    const QStringList arguments{QStringLiteral("with blank"), QStringLiteral("it's \"$HOME\" `x` $(y)"),
                                QStringLiteral("Zoë"), QString()};
    const std::unique_ptr<Platform::Launcher> launcher = Platform::createSystemLauncher();
    QVERIFY(launcher->startDetached(script, QStringList{out} + arguments, folder));
    // The reporter writes to a .part file and renames it last, so once this name exists the report
    // is complete.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out), kScriptWaitMs);

    QFile report(out);
    QVERIFY(report.open(QIODevice::ReadOnly));
    // The empty argument survives SkipEmptyParts because its line still reads "arg:".
    const QStringList lines = QString::fromUtf8(report.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList expected;
    for (const QString &argument : arguments)
        expected << QStringLiteral("arg:") + argument;
    expected << QStringLiteral("pwd:") + folder;
    QCOMPARE(lines.mid(0, expected.size()), expected);
    // Four arguments and the folder fill indices 0 to 4, so the session is at 5, stdin at 6 and
    // stdout at 7. value() gives an empty string for an absent line, which then fails the check.
    const QString session = lines.value(expected.size());
    QVERIFY2(session.startsWith(QStringLiteral("session:")), qPrintable(session));
    // An equal id would mean the script still belongs to the test's own session.
    QVERIFY2(session != QStringLiteral("session:%1").arg(::getsid(0)), qPrintable(session));
    QCOMPARE(lines.value(expected.size() + 1), QStringLiteral("stdin:/dev/null"));
    QCOMPARE(lines.value(expected.size() + 2), QStringLiteral("stdout:none"));
}

void ScriptLauncherTest::failsForAMissingFolderOrScript()
{
    const std::unique_ptr<Platform::Launcher> launcher = Platform::createSystemLauncher();
    // reporter.sh was written by the test declared before this one, so in a full run only the
    // folder is absent.
    QVERIFY(!launcher->startDetached(m_root + QStringLiteral("/reporter.sh"), {},
                                     m_root + QStringLiteral("/no such folder")));
    QVERIFY(!launcher->startDetached(m_root + QStringLiteral("/no such script.sh"), {}, m_root));
}

void ScriptLauncherTest::privateFolders()
{
    QSet<QString> made;
    for (int i = 0; i < 3; ++i) {
        const QString folder = Platform::createPrivateScriptFolder(m_root, QStringLiteral("unlink-"));
        QVERIFY(!folder.isEmpty());
        QVERIFY2(QFileInfo(folder).fileName().startsWith(QStringLiteral("unlink-")), qPrintable(folder));
        QCOMPARE(QFileInfo(folder).absolutePath(), m_root);
        QCOMPARE(modeOf(folder), 0700);
        QVERIFY(QDir(folder).isEmpty());
        // A repeated path would collapse in the set and leave fewer than three.
        made.insert(folder);
    }
    QCOMPARE(made.size(), 3);
}

void ScriptLauncherTest::unsafeParentIsRefused_data()
{
    QTest::addColumn<QString>("parent");
    // Zero or more is the mode of a folder to create, -1 creates nothing and -2 creates a plain
    // file.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("writable by all") << "open" << 0777 << false;
    QTest::newRow("writable by the group") << "group" << 0770 << false;
    // With the sticky bit, other users can add entries but can't rename or remove those they don't
    // own.
    QTest::newRow("sticky, like /tmp") << "sticky" << 01777 << true;
    QTest::newRow("missing") << "missing" << -1 << false;
    QTest::newRow("a file") << "file" << -2 << false;
}

void ScriptLauncherTest::unsafeParentIsRefused()
{
    QFETCH(QString, parent);
    QFETCH(int, mode);
    QFETCH(bool, accepted);

    const QString path = m_root + QLatin1Char('/') + parent;
    if (mode >= 0) {
        QVERIFY(QDir().mkpath(path));
        // chmod sets the exact mode; the umask would cut a mode given at creation, such as 0777 to
        // 0755 with umask 022.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
    } else if (mode == -2) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString folder = Platform::createPrivateScriptFolder(path, QStringLiteral("update-"));
    // An empty path is the refusal.
    QCOMPARE(!folder.isEmpty(), accepted);
    if (accepted)
        QCOMPARE(modeOf(folder), 0700);
    if (mode >= 0)
        ::chmod(QFile::encodeName(path).constData(), 0700);
}

QTEST_GUILESS_MAIN(ScriptLauncherTest)
#include "scriptlauncher.moc"
