// The controller's database start-up and the built-in exclusions: the one-time clean-up of the
// stored rules after an update of the built-in ones, read back with the sqlite3 command line.
#include "controller/pncontroller.h"
#include "fakedialogs.h"

#include "../backup/db/dbfixture.h"
#include "pnsettings.h"
#include "settingsfixture.h"
#include "systemutils.h"

#include "pndao.h"

#include <QApplication>
#include <QtTest>

namespace {

constexpr const char *kBuiltInVersion = "2.2.2.108";

// Rows as a data folder of an older version holds them: a system folder, a folder the user
// excluded, the never-removed __MACOSX rule, and rules of older forms.
const char *const kOldRows = "INSERT INTO pnt_excludes (pnc_type, pnc_string, pnc_active) VALUES "
                             "('path', '/usr', 1), ('path', '/home/a/Private', 1), ('path', 'C:/Users/a/AppData', 1), "
                             "('regexp', '\\.bak$', 1), ('path', '__MACOSX', 1), ('path', 'relative/dir', 1);";

QString rowsOf(const QStringList &strings)
{
    QStringList lines;
    for (const QString &string : strings)
        lines << QStringLiteral("path|") + string;
    return lines.join(QLatin1Char('\n'));
}

}

class ExclusionUpgradeTest : public QObject
{
    Q_OBJECT

private slots:
    void builtInExclusionsAtStart_data();
    void builtInExclusionsAtStart();
};

void ExclusionUpgradeTest::builtInExclusionsAtStart_data()
{
    QTest::addColumn<bool>("firstRun");
    QTest::addColumn<QString>("storedVersion");
    QTest::addColumn<bool>("upgrades");
    QTest::newRow("never updated") << false << "-1.-1.-1.-1" << true;
    QTest::newRow("older built-in version") << false << "2.2.2.107" << true;
    QTest::newRow("current built-in version") << false << kBuiltInVersion << false;
    QTest::newRow("data folder made at this start") << true << "-1.-1.-1.-1" << false;
}

// Fault caught: the clean-up running on a current installation (wiping rules each start), or
// missing after an update, or dropping absolute rows of the user, or not writing the built-in
// rows again.
void ExclusionUpgradeTest::builtInExclusionsAtStart()
{
    QFETCH(bool, firstRun);
    QFETCH(QString, storedVersion);
    QFETCH(bool, upgrades);

    PNDAO::destroy();
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    PNSettings *settings = PNSettings::instance();
    settings->setAppDirLocationHint(AppDataRoaming);
    settings->setupCompleted();
    QVERIFY(QDir().mkpath(dataFolderPath() + QStringLiteral("/db")));
    const QString db = dataFolderPath() + QStringLiteral("/db/main.db");

    // An installation of an older version: the schema in place and its rows stored.
    QCoreApplication::setApplicationVersion(QLatin1String(dbtest::kProgramVersion));
    PNDAO::setDataFolder(dataFolderPath());
    QVERIFY2(PNDAO::init(), qPrintable(PNDAO::initErrorText()));
    PNDAO::destroy();
    bool ok = false;
    dbtest::sqlite(db, QString::fromLatin1(kOldRows), &ok);
    QVERIFY(ok);
    const QString before = dbtest::sqlite(db, QStringLiteral("SELECT pnc_type, pnc_string FROM pnt_excludes ORDER BY pnc_id;"));
    QCOMPARE(before, QStringLiteral("path|/usr\npath|/home/a/Private\npath|C:/Users/a/AppData\nregexp|\\.bak$\n"
                                    "path|__MACOSX\npath|relative/dir"));
    settings->setExcludeUpdate(storedVersion);

    auto dialogs = std::make_shared<FakeDialogs>();
    PNController controller;
    controller.setDialogs(dialogs);
    QVERIFY(controller.initDatabases(firstRun));
    QVERIFY(dialogs->requests.isEmpty());

    const QString after = dbtest::sqlite(db, QStringLiteral("SELECT pnc_type, pnc_string FROM pnt_excludes ORDER BY pnc_id;"));
    const QStringList system = systemFolderPaths();
    QVERIFY(system.contains(QStringLiteral("/usr")));
    if (upgrades) {
        // The system rows went and came back at the end; only absolute rows and __MACOSX stay.
        QCOMPARE(after, QStringLiteral("path|/home/a/Private\npath|__MACOSX\n") + rowsOf(system));
        QCOMPARE(settings->excludeUpdate(), QString::fromLatin1(kBuiltInVersion));
    } else if (firstRun) {
        QCOMPARE(after, before + QLatin1Char('\n') + rowsOf(system));
    } else {
        QCOMPARE(after, before);
        QCOMPARE(settings->excludeUpdate(), storedVersion);
    }
    PNDAO::destroy();
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ExclusionUpgradeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "exclusionupgrade.moc"
