// The setup wizard's default backup folders and its add-folders action: the standard
// folders numbered in their table's order with gaps for those that do not exist, folders
// added one after another through scripted creations (refused by their own checks, or by
// the service), the result that always comes queued, and the default exclusions stored in a
// real db/main.db (read back by the sqlite3 command line) and the pending-exclusion list.
#include "addfoldersaction.h"

#include "createmountpointevent.h"
#include "pexcludelist.h"
#include "pndao.h"
#include "pnsettings.h"

#include "clientenv.h"
#include "dbfixture.h"
#include "testtmp.h"

#include "plog.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Code = createMountpointEvent::createError;

// A creation whose service is the test: the real local checks run in the constructor, and
// startNetwork() ends, on the next turn, in the outcome the script gives the folder.
class ScriptedCreation : public createMountpointEvent
{
public:
    ScriptedCreation(const QString &path, const QStringList &paths, const QStringList &names, Code outcome,
                     QStringList *started)
        : createMountpointEvent(path, false, QString(), paths, names), m_outcome(outcome), m_started(started)
    {
    }

    void startNetwork() override
    {
        m_started->append(path());
        QTimer::singleShot(0, this, [this] {
            setOutcome(m_outcome, m_outcome == Success ? QString() : QStringLiteral("The service refused %1").arg(name()),
                       m_outcome == Success ? 1 : -1);
            emit finished();
        });
    }

private:
    Code m_outcome;
    QStringList *m_started;
};

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

}

class SetupFoldersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaultFoldersKeepTheirNumbersWithGaps();
    void foldersAreAddedOneAfterAnother_data();
    void foldersAreAddedOneAfterAnother();
    void missingFoldersAreNeverQueued();
    void withoutExclusionsNoRulesAreRead();
    void exclusionsAreStoredOnceAndPending();

private:
    // Folders named in a scratch folder of this test, made on disk.
    QList<DefaultFolder> makeFolders(const QStringList &names);
    AddFoldersAction *scriptedAction(const QList<DefaultFolder> &folders, const QStringList &exclusions,
                                     const QHash<QString, Code> &outcomes);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<dbtest::Fixture> m_db;
    std::unique_ptr<plog::Capture> m_log;
    std::unique_ptr<AddFoldersAction> m_action;
    // The folders whose creation reached the service, in order.
    QStringList m_started;
    // What each creation was checked against: "path | existing paths | existing names".
    QStringList m_made;
};

void SetupFoldersTest::initTestCase()
{
    ClientEnv::setUp();
    plog::setLevel(plog::Level::Trace);
}

void SetupFoldersTest::init()
{
    ClientEnv::freshStore();
    // Wherever the build lies (a hidden folder, say), the folders of the test may be added.
    PNSettings::instance()->setIncludeHidden(true);
    m_dir = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/folders XXXXXX"));
    // The creations' checks read the exclusion rules.
    m_db = std::make_unique<dbtest::Fixture>();
    QVERIFY(PNDAO::init());
    m_log = std::make_unique<plog::Capture>();
    m_started.clear();
    m_made.clear();
    for (const QString &pending : PExcludeList::instance()->exclusions())
        PExcludeList::instance()->removeExclusion(pending);
}

void SetupFoldersTest::cleanup()
{
    m_action.reset();
    m_db.reset();
    qunsetenv("XDG_CONFIG_HOME");
}

QList<DefaultFolder> SetupFoldersTest::makeFolders(const QStringList &names)
{
    QList<DefaultFolder> folders;
    for (const QString &name : names) {
        const QString path = m_dir->path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        folders.append(DefaultFolder{folders.size() + 1, name, path});
    }
    return folders;
}

AddFoldersAction *SetupFoldersTest::scriptedAction(const QList<DefaultFolder> &folders, const QStringList &exclusions,
                                                   const QHash<QString, Code> &outcomes)
{
    m_action = std::make_unique<AddFoldersAction>(folders, exclusions);
    m_action->setEventFactory([this, outcomes](const QString &path, bool, const QString &, const QStringList &paths,
                                               const QStringList &names) -> createMountpointEvent * {
        m_made << QStringLiteral("%1 | %2 | %3").arg(path, paths.join(','), names.join(','));
        return new ScriptedCreation(path, paths, names, outcomes.value(QFileInfo(path).fileName(), Code::Success),
                                    &m_started);
    });
    return m_action.get();
}

// Would catch numbers given after the missing folders are dropped (a box's id would then
// name another folder), folders in the hash's random order, or a missing one offered.
void SetupFoldersTest::defaultFoldersKeepTheirNumbersWithGaps()
{
    const QString home = QDir::homePath();
    const QString config = m_dir->path() + QStringLiteral("/config");
    QVERIFY(writeFile(config + QStringLiteral("/user-dirs.dirs"),
                      "XDG_DOCUMENTS_DIR=\"$HOME/Docs here\"\n"
                      "XDG_PICTURES_DIR=\"$HOME/No pictures\"\n"
                      "XDG_MUSIC_DIR=\"$HOME/Music\"\n"
                      "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    for (const QString &made : {QStringLiteral("Docs here"), QStringLiteral("Music"), QStringLiteral("Videos")})
        QVERIFY(QDir().mkpath(home + QLatin1Char('/') + made));
    QDir(home + QStringLiteral("/No pictures")).removeRecursively();

    QStringList rows;
    for (const DefaultFolder &folder : defaultBackupFolders())
        rows << QStringLiteral("%1 %2 %3").arg(folder.id).arg(folder.name, folder.path);
    QCOMPARE(rows, (QStringList{"1 My Documents " + home + "/Docs here", "3 My Music " + home + "/Music",
                                "5 My Videos " + home + "/Videos"}));
    QVERIFY(m_log->contains(QStringLiteral("Removing non-existing default folder ") + home + QStringLiteral("/No pictures")));
    QVERIFY(defaultExclusionPaths().isEmpty());
}

void SetupFoldersTest::foldersAreAddedOneAfterAnother_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("refusedByService");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("error");

    const QStringList three{"Alpha", "Beta", "Gamma"};
    QTest::newRow("all three") << three << QString() << true << three << three << QString();
    // Beta lies in Alpha, which this action added first: its own checks refuse it.
    QTest::newRow("second refused by its checks")
        << QStringList{"Alpha", "Alpha/Beta", "Gamma"} << QString() << true << QStringList{"Alpha", "Gamma"}
        << QStringList{"Alpha", "Gamma"} << QString();
    QTest::newRow("second refused by the service") << three << "Beta" << false << QStringList{"Alpha"}
                                                   << QStringList{"Alpha", "Beta"} << "The service refused Beta";
    QTest::newRow("last refused by its checks")
        << QStringList{"Alpha", "Alpha/Beta"} << QString() << true << QStringList{"Alpha"} << QStringList{"Alpha"}
        << QString();
}

// Would catch a refused folder that stops the others (or one the service refused that does
// not), folders sent at once instead of in turn, a later folder not checked against those
// added before it, or a result that is not the one the folders earned.
void SetupFoldersTest::foldersAreAddedOneAfterAnother()
{
    QFETCH(QStringList, names);
    QFETCH(QString, refusedByService);
    QFETCH(bool, result);
    QFETCH(QStringList, added);
    QFETCH(QStringList, sent);
    QFETCH(QString, error);

    QHash<QString, Code> outcomes;
    if (!refusedByService.isEmpty())
        outcomes.insert(refusedByService, Code::NetworkFailed);
    AddFoldersAction *action = scriptedAction(makeFolders(names), {}, outcomes);
    QSignalSpy finished(action, &AddFoldersAction::finished);
    const QString root = m_dir->path() + QLatin1Char('/');
    action->start();
    // Each folder waits for the one before it: one creation is out when start() returns.
    QCOMPARE(m_started.size(), 1);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toBool(), result);
    QCOMPARE(action->errorText(), error);

    QStringList relative;
    for (const QString &path : action->addedPaths())
        relative << QString(path).remove(root);
    QCOMPARE(relative, added);
    QStringList reached;
    for (const QString &path : m_started)
        reached << QString(path).remove(root);
    QCOMPARE(reached, sent);
    // The third creation is checked against the first two folders, as far as they were added.
    if (m_made.size() == 3)
        QCOMPARE(m_made.at(2).section(QStringLiteral(" | "), 1, 1).split(',').size(), added.size() - 1);
    // Refused by the service, the rest is not even checked.
    if (!result)
        QCOMPARE(m_made.size(), 2);
    QTest::qWait(20);
    QCOMPARE(finished.size(), 1);
}

// Would catch a folder removed since the page was shown reaching the service.
void SetupFoldersTest::missingFoldersAreNeverQueued()
{
    QList<DefaultFolder> folders = makeFolders({"Kept"});
    folders.append(DefaultFolder{7, QStringLiteral("Gone"), m_dir->path() + QStringLiteral("/Gone")});
    AddFoldersAction *action = scriptedAction(folders, {m_dir->path() + QStringLiteral("/not there")}, {});
    QCOMPARE(action->folders(), QStringList{m_dir->path() + QStringLiteral("/Kept")});
    QVERIFY(m_log->contains(QStringLiteral("Could not add default folder %1 to backupset as it does not exist")
                                .arg(m_dir->path() + QStringLiteral("/Gone"))));
    QVERIFY(m_log->contains(QStringLiteral("Could not add default folder %1 to backupset as it does not exist")
                                .arg(m_dir->path() + QStringLiteral("/not there"))));
    QSignalSpy finished(action, &AddFoldersAction::finished);
    action->start();
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_started, QStringList{m_dir->path() + QStringLiteral("/Kept")});
}

// Would catch the rules read (or written) for an empty list, and a result emitted from
// within start(): the wizard connects to it before the start's queued call runs.
void SetupFoldersTest::withoutExclusionsNoRulesAreRead()
{
    // No database is open: a read of the rules would fail and say so.
    PNDAO::destroy();
    AddFoldersAction action({}, {});
    QSignalSpy finished(&action, &AddFoldersAction::finished);
    action.start();
    QCOMPARE(finished.size(), 0);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toBool(), true);
    QStringList excludeLines;
    for (const QString &line : m_log->lines()) {
        if (line.contains(QLatin1String("xclude")))
            excludeLines << line.section(QStringLiteral(" - "), 1);
    }
    QCOMPARE(excludeLines, (QStringList{"Starting automated add of 0 backup folders and 0 excludes", "Adding excludes 0"}));
    QVERIFY(PExcludeList::instance()->exclusions().isEmpty());
}

// Would catch a stored rule added twice, a stored rule dropped (the list given to the store
// is the whole list of rules), or a new one missing from the pending list.
void SetupFoldersTest::exclusionsAreStoredOnceAndPending()
{
    const QString stored = m_dir->path() + QStringLiteral("/Stored");
    const QString fresh = m_dir->path() + QStringLiteral("/Fresh one");
    QVERIFY(QDir().mkpath(stored) && QDir().mkpath(fresh));
    QVERIFY(PNDAO::setExcludes({QStringLiteral("/elsewhere/kept"), stored}, {}));

    AddFoldersAction *action = scriptedAction(makeFolders({"Folder"}), {stored, fresh}, {});
    QSignalSpy finished(action, &AddFoldersAction::finished);
    action->start();
    QVERIFY(finished.wait(5000));
    QVERIFY(finished.first().first().toBool());

    QStringList rules = m_db->query(QStringLiteral("select pnc_string from pnt_excludes where pnc_type = 'path'")).split('\n');
    rules.sort();
    QStringList expected{QStringLiteral("/elsewhere/kept"), fresh, stored};
    expected.sort();
    QCOMPARE(rules, expected);
    QCOMPARE(PExcludeList::instance()->exclusions(), QStringList{fresh});
    QVERIFY(m_log->contains(QStringLiteral("Adding excludes 2")));
}

QTEST_MAIN(SetupFoldersTest)
#include "setupfolders.moc"
