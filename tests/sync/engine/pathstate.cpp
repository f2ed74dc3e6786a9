// The path-state watcher's answers in their order of tests (working set, error set, blocked,
// folder cache, file row) on a real sync folder and database, its redraw notices, and the
// sync event queue's first context, which makes the cache and the watcher.
#include "syncfolderfixture.h"

#include "pshellaccessor.h"
#include "psynceventqueue.h"
#include "psyncfile.h"
#include "psyncpathwatcher.h"

#include "log/plog.h"

#include <QSignalSpy>

using PSync::PSyncPathWatcher;
using syncfoldertest::Fixture;

namespace {

// An event that runs until the test ends it.
class HeldEvent : public PSync::PAbstractEvent
{
    Q_OBJECT
public:
    HeldEvent(const QString &name, int type = Upload, const QString &covers = QString())
        : m_name(name)
        , m_type(type)
        , m_covers(covers)
    {
    }
    bool start() override
    {
        if (!markStarted())
            return false;
        ++starts;
        return true;
    }
    void finish()
    {
        setSucceeded(true);
        completeLater();
    }
    QString description() const override { return m_name; }
    int type() const override { return m_type; }
    bool coversPath(const QString &path) const override { return !m_covers.isEmpty() && path == m_covers; }
    using PAbstractEvent::addWorkingPath;

    int starts = 0;

private:
    QString m_name;
    int m_type;
    QString m_covers;
};

}

class PathStateTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Fixture> f;
    std::unique_ptr<plog::Capture> log;

    bool addFileRow(const QString &relative, int state)
    {
        QFile file(f->path(relative));
        if (!QDir().mkpath(QFileInfo(file).path()) || !file.open(QIODevice::WriteOnly))
            return false;
        file.close();
        PSync::PSyncFile row = PSync::PSyncFile::fromLocalFile(QFileInfo(f->path(relative)));
        row.setRemotePath(f->remote(relative));
        row.state = state;
        return f->db.insertFile(row);
    }

private slots:
    void initTestCase()
    {
        plog::setLevel(plog::Level::Trace);
    }

    void init()
    {
        f = std::make_unique<Fixture>();
        QVERIFY(f->setUp());
        log = std::make_unique<plog::Capture>();
    }

    void cleanup()
    {
        log.reset();
        f.reset();
    }

    // Each row names the item, what the sync state knows of it and the answer; the first
    // test that decides wins, and nothing the state does not know answers Invalid.
    void answersInTheirOrder_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("updated file row") << "a.txt" << "row-updated" << qint64(PShellAPI::Updated);
        QTest::newRow("file row being uploaded") << "a.txt" << "row-uploading" << qint64(PShellAPI::Working);
        QTest::newRow("file without row") << "a.txt" << "file" << qint64(PShellAPI::Working);
        QTest::newRow("nothing on disk") << "gone.txt" << "" << qint64(PShellAPI::Working);
        QTest::newRow("working beats the row") << "a.txt" << "row-updated,working" << qint64(PShellAPI::Working);
        QTest::newRow("error") << "a.txt" << "row-updated,error" << qint64(PShellAPI::Error);
        QTest::newRow("working beats error") << "a.txt" << "error,working-only" << qint64(PShellAPI::Working);
        QTest::newRow("blocked is working, not error") << "a.txt" << "row-updated,blocked" << qint64(PShellAPI::Working);
        QTest::newRow("folder the cache lacks") << "F" << "folder" << qint64(PShellAPI::Working);
        QTest::newRow("folder not updated") << "F" << "folder,cached,notupdated" << qint64(PShellAPI::Working);
        QTest::newRow("folder updated") << "F" << "folder,cached" << qint64(PShellAPI::Updated);
        QTest::newRow("folder asked with a trailing slash") << "F/" << "folder,cached" << qint64(PShellAPI::Updated);
    }
    void answersInTheirOrder()
    {
        QFETCH(QString, item);
        QFETCH(QString, setup);
        QFETCH(qint64, expected);
        const QString path = f->path(item);
        const QStringList steps = setup.split(QLatin1Char(','), Qt::SkipEmptyParts);
        PSyncPathWatcher watcher(&f->db, f->root());
        watcher.setFolderCache(f->cache.get());
        for (const QString &step : steps) {
            if (step == QLatin1String("row-updated"))
                QVERIFY(addFileRow(item, PSync::UpdatedFileState));
            else if (step == QLatin1String("row-uploading"))
                QVERIFY(addFileRow(item, PSync::UploadingFileState));
            else if (step == QLatin1String("file"))
                QVERIFY(Fixture::write(path, "x"));
            else if (step == QLatin1String("folder"))
                QVERIFY(QDir().mkpath(path));
            else if (step == QLatin1String("cached"))
                QVERIFY(f->cacheFolder(QDir::cleanPath(path)));
            else if (step == QLatin1String("notupdated"))
                f->cache->addWork(path + QStringLiteral("/busy.txt")); // a file below it is worked on
            else if (step == QLatin1String("error"))
                watcher.addErrorFile(path);
            else if (step == QLatin1String("working") || step == QLatin1String("working-only"))
                watcher.addWorkingFile(path);
            else if (step == QLatin1String("blocked"))
                watcher.setBlockedTest([path](const QString &p) { return p == path; });
        }
        QCOMPARE(qint64(watcher.stateOf(path)), expected);
        if (setup.contains(QLatin1String("working")))
            QVERIFY(!watcher.isInError(path));
    }

    // A path added twice and removed once is released at once, with one redraw notice;
    // removing what is not held says nothing. The folder cache's notices are passed on.
    void workingSetReleasesOnFirstRemove()
    {
        PSyncPathWatcher watcher(&f->db, f->root());
        watcher.setFolderCache(f->cache.get());
        QSignalSpy changed(&watcher, &PSync::PPathStateSource::pathStateChanged);
        const QString path = f->path(QStringLiteral("up.txt"));
        watcher.addWorkingFile(path);
        watcher.addWorkingFile(path);
        QCOMPARE(changed.count(), 0);
        watcher.removeWorkingFile(path);
        QVERIFY(!watcher.isWorking(path));
        QCOMPARE(changed.count(), 1);
        watcher.removeWorkingFile(path);
        watcher.removeErrorFile(path);
        QCOMPARE(changed.count(), 1);
        emit f->cache->stateChanged(f->path(QStringLiteral("F")));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.last().at(0).toString(), f->path(QStringLiteral("F")));
    }

    // The first context makes the folder cache and the watcher (once), gives the watcher the
    // accessor and the shared-folder manager its context; an event's working paths answer
    // Working until the event is done, then the item is redrawn. The watcher's answer is
    // posted to the accessor.
    void firstContextMakesCacheAndWatcher()
    {
        PShellAPI::PShellAccessor accessor(syncfoldertest::kUser);
        PSync::SharedFolderManager manager;
        PSync::PSyncEventQueue queue;
        queue.setShellAccessor(&accessor);
        const PSync::SyncRootPaths roots = f->db.currentState()->rootPaths();
        queue.setContext(&f->db, nullptr, nullptr, nullptr, roots, &manager);
        PSyncPathWatcher *watcher = queue.pathWatcher();
        QVERIFY(watcher && queue.folderCache());
        QCOMPARE(watcher->context(), f->root());
        QCOMPARE(PSync::SharedFolderManager::syncRootPath(), f->root());
        queue.setContext(&f->db, nullptr, nullptr, nullptr, roots, &manager);
        QCOMPARE(queue.pathWatcher(), watcher);
        QCOMPARE(queue.toLocalPath(f->remote(QStringLiteral("x/y"))), f->path(QStringLiteral("x/y")));

        QSignalSpy changed(watcher, &PSync::PPathStateSource::pathStateChanged);
        auto *event = new HeldEvent(QStringLiteral("upload"));
        QVERIFY(queue.addEvent(event));
        const QString path = f->path(QStringLiteral("up.txt"));
        event->addWorkingPath(path);
        QCOMPARE(watcher->stateOf(path), PShellAPI::Working);
        event->finish();
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!watcher->isWorking(path));

        emit accessor.queryPath(path);
        QTRY_VERIFY(log->contains(QStringLiteral("Cannot complete path request when shell service is not enabled ")));
    }
};

QTEST_GUILESS_MAIN(PathStateTest)
#include "pathstate.moc"
