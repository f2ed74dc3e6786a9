// The watch tree on real folders below a path with a blank: walks (links, loops, failures),
// renames and forgetting with roots inside roots, records read whole and in order; and the
// two change sources where they lean on it beyond their own tests: a backup folder inside
// another, a sync root reached through a link.
#include "backupwatch/dirchangesource.h"
#include "syncwatch/inotifychangesource.h"
#include "watchtree/watchtree.h"

#include "testfiles.h"
#include "testtmp.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <sys/inotify.h>

using Platform::WatchTree;
using Folder = WatchTree::Folder;

namespace {

constexpr quint32 kTestMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

WatchTree::WalkRules plainRules()
{
    WatchTree::WalkRules rules;
    rules.mask = kTestMask;
    return rules;
}

// Every folder of the tree below `top`, as paths relative to it, sorted.
QStringList foldersBelow(const WatchTree &tree, Folder *top)
{
    QStringList paths;
    tree.forEachIn(top, [&](Folder *folder) { paths.append(WatchTree::relativePath(folder, top)); });
    paths.sort();
    return paths;
}

// The records queued now, as "wd mask name" triples.
struct ReadRecord
{
    int wd;
    quint32 mask;
    QString name;
};

QList<ReadRecord> readAll(WatchTree &tree)
{
    QList<ReadRecord> records;
    tree.read(INT_MAX, [&](const WatchTree::Record &r) { records.append({r.wd, r.mask, r.name}); });
    return records;
}

}

class WatchTreeTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void walkWatchesEachFolderOnceParentsFirstAndNoLinkBelowTheTop();
    void linkAtTheTopIsFollowedOnlyWhenAsked();
    void folderMetAgainAboveItselfIsNotWalkedAgain();
    void failedWatchesEndTheWalkOnlyWhenTheOwnerSaysSo();
    void renamedFolderTakesItsSubtreeAndReplacesAnEmptyFolder();
    void folderReplacedUnderItsNameIsWatchedAfresh();
    void forgettingATreeKeepsTheRootsInsideItAndReleasesTheRest();
    void recordsComeWholeInOrderAndReadsAreBounded();

    void backupRootInsideAnotherKeepsReportingWhenTheOuterGoes_data();
    void backupRootInsideAnotherKeepsReportingWhenTheOuterGoes();
    void syncRootReachedThroughALinkIsWatched();
    void syncFolderLeftUnwatchedIsWatchedOnceRenamed();

private:
    QString path(const QString &rel) const { return m_dir + QLatin1Char('/') + rel; }
    bool mkdirs(const QStringList &rels) const
    {
        for (const QString &rel : rels) {
            if (!QDir().mkpath(path(rel)))
                return false;
        }
        return true;
    }

    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_dir;
};

void WatchTreeTest::init()
{
    m_temp = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/watch tree XXXXXX"));
    QVERIFY(m_temp->isValid());
    m_dir = m_temp->path();
}

// Fault caught: a folder watched twice or not at all, a child watched before its parent
// (records of the gap lost), or a walk led out of the tree by a link.
void WatchTreeTest::walkWatchesEachFolderOnceParentsFirstAndNoLinkBelowTheTop()
{
    QVERIFY(mkdirs({"top/a/b/c", "top/d", "outside/far"}));
    QVERIFY(writeTestFile(path("top/a/file.txt"), "x"));
    QVERIFY(QFile::link(path("outside"), path("top/d/link")));
    WatchTree tree;
    WatchTree::WalkRules rules = plainRules();
    QStringList order;
    rules.watched = [&](Folder *folder) { order.append(folder->path()); };
    Folder *top = nullptr;
    QCOMPARE(tree.watchRoot(path("top"), rules, &top), 0);
    QVERIFY(top);
    QCOMPARE(foldersBelow(tree, top), QStringList({"", "a", "a/b", "a/b/c", "d"}));
    QCOMPARE(tree.size(), 5);
    for (const QString &folder : qAsConst(order)) {
        const int parent = order.indexOf(QFileInfo(folder).path());
        QVERIFY2(folder == path("top") || (parent >= 0 && parent < order.indexOf(folder)), qPrintable(folder));
    }
    Folder *b = tree.child(tree.child(top, "a"), "b");
    QVERIFY(b);
    QCOMPARE(b->path(), path("top/a/b"));
    QCOMPARE(tree.folder(b->wd()), b);
    QCOMPARE(WatchTree::pathOf(b, "x y"), path("top/a/b/x y"));
    QVERIFY(!tree.child(tree.child(top, "d"), "link"));
}

// Fault caught: a root given as a link watched as the link itself (nothing below it seen).
void WatchTreeTest::linkAtTheTopIsFollowedOnlyWhenAsked()
{
    QVERIFY(mkdirs({"real/sub"}));
    QVERIFY(QFile::link(path("real"), path("link")));
    WatchTree tree;
    WatchTree::WalkRules rules = plainRules();
    QStringList failures;
    rules.failed = [&](Folder *parent, const QString &name, int error) {
        failures.append(QStringLiteral("%1 %2 %3").arg(parent ? "below" : "top", name).arg(error));
        return true;
    };
    QCOMPARE(tree.watchRoot(path("link"), rules), ENOTDIR);
    QCOMPARE(failures, QStringList{QStringLiteral("top %1 %2").arg(path("link")).arg(ENOTDIR)});
    QCOMPARE(tree.size(), 0);
    rules.followTopLink = true;
    Folder *top = nullptr;
    QCOMPARE(tree.watchRoot(path("link"), rules, &top), 0);
    QCOMPARE(top->path(), path("link"));
    QCOMPARE(foldersBelow(tree, top), QStringList({"", "sub"}));
}

// Fault caught: a walk without end where a folder holds its own ancestor (a bind mount).
void WatchTreeTest::folderMetAgainAboveItselfIsNotWalkedAgain()
{
    QVERIFY(mkdirs({"root/a/loop/deeper", "root/b"}));
    WatchTree tree;
    // The system gives a folder met twice the descriptor it had; here "loop" is the root.
    std::map<QString, int> ids;
    tree.setAddWatch([&](int, const char *native, quint32) {
        QString at = QFile::decodeName(native);
        if (at == path("root/a/loop"))
            at = path("root");
        return ids.emplace(at, int(ids.size()) + 1).first->second;
    });
    Folder *top = nullptr;
    QCOMPARE(tree.watchRoot(path("root"), plainRules(), &top), 0);
    QCOMPARE(foldersBelow(tree, top), QStringList({"", "a", "b"}));
    QCOMPARE(tree.size(), 3);
}

// Fault caught: one unreadable folder ending the whole walk, or the system's limit of
// watches ignored (the walk goes on failing folder after folder).
void WatchTreeTest::failedWatchesEndTheWalkOnlyWhenTheOwnerSaysSo()
{
    QVERIFY(mkdirs({"root/a/inner", "root/b/inner", "root/c"}));
    WatchTree tree;
    int failing = 0;
    tree.setAddWatch([&](int fd, const char *native, quint32 mask) {
        if (QFile::decodeName(native) == path("root/b")) {
            errno = failing;
            return -1;
        }
        return inotify_add_watch(fd, native, mask);
    });
    WatchTree::WalkRules rules = plainRules();
    QStringList failures;
    rules.failed = [&](Folder *parent, const QString &name, int error) {
        failures.append(QStringLiteral("%1 %2").arg(WatchTree::pathOf(parent, name)).arg(error));
        return error == ENOSPC;
    };
    failing = EACCES;
    Folder *top = nullptr;
    QCOMPARE(tree.watchRoot(path("root"), rules, &top), 0);
    QCOMPARE(failures, QStringList{QStringLiteral("%1 %2").arg(path("root/b")).arg(EACCES)});
    QCOMPARE(foldersBelow(tree, top), QStringList({"", "a", "a/inner", "c"}));

    tree.forget(top, true);
    QCOMPARE(tree.size(), 0);
    failures.clear();
    failing = ENOSPC;
    QCOMPARE(tree.watchRoot(path("root"), rules, &top), ENOSPC);
    QCOMPARE(failures.size(), 1);
}

// Fault caught: records of a renamed folder (or of one below it) still carrying the old
// path, or a folder that a rename replaced left in the tree.
void WatchTreeTest::renamedFolderTakesItsSubtreeAndReplacesAnEmptyFolder()
{
    QVERIFY(mkdirs({"root/x/d/e/f", "root/y/d"}));
    WatchTree tree;
    Folder *top = nullptr;
    QCOMPARE(tree.watchRoot(path("root"), plainRules(), &top), 0);
    Folder *x = tree.child(top, "x");
    Folder *y = tree.child(top, "y");
    Folder *moved = tree.child(x, "d");
    const int replaced = tree.child(y, "d")->wd();
    QCOMPARE(tree.size(), 7);

    // rename(2) itself: Qt's rename refuses to replace the empty y/d.
    QCOMPARE(::rename(QFile::encodeName(path("root/x/d")).constData(), QFile::encodeName(path("root/y/d")).constData()), 0);
    tree.move(moved, y, "d");
    QCOMPARE(tree.child(y, "d"), moved);
    QVERIFY(!tree.child(x, "d"));
    QVERIFY(!tree.folder(replaced));
    QCOMPARE(tree.size(), 6);
    QCOMPARE(foldersBelow(tree, top), QStringList({"", "x", "y", "y/d", "y/d/e", "y/d/e/f"}));
    Folder *f = tree.child(tree.child(moved, "e"), "f");
    QCOMPARE(f->path(), path("root/y/d/e/f"));
    QCOMPARE(WatchTree::relativePath(f, y), QStringLiteral("d/e/f"));

    readAll(tree);
    QVERIFY(writeTestFile(path("root/y/d/e/f/new.txt"), "x"));
    const QList<ReadRecord> records = readAll(tree);
    QVERIFY(!records.isEmpty());
    QCOMPARE(WatchTree::pathOf(tree.folder(records.first().wd), records.first().name), path("root/y/d/e/f/new.txt"));

    // A folder cannot go into itself; the tree stays as it is.
    tree.move(moved, tree.child(moved, "e"), "d");
    QCOMPARE(tree.child(y, "d"), moved);
}

// Fault caught: a folder deleted and made again before its records were read keeping the
// old (dead) watch, so nothing in the new one is ever seen.
void WatchTreeTest::folderReplacedUnderItsNameIsWatchedAfresh()
{
    QVERIFY(mkdirs({"root/again/inner"}));
    WatchTree tree;
    Folder *top = nullptr;
    QCOMPARE(tree.watchRoot(path("root"), plainRules(), &top), 0);
    const int old = tree.child(top, "again")->wd();
    QVERIFY(QDir(path("root/again")).removeRecursively());
    QVERIFY(mkdirs({"root/again/other"}));
    QCOMPARE(tree.watchBelow(top, "again", plainRules()), 0);
    QVERIFY(!tree.folder(old));
    QVERIFY(tree.child(top, "again")->wd() != old);
    QCOMPARE(foldersBelow(tree, top), QStringList({"", "again", "again/other"}));
    QCOMPARE(tree.size(), 3);
}

// Fault caught: a root inside another watched twice, or losing its watches (and so its
// changes) when the root around it is forgotten; forgotten watches still reporting.
void WatchTreeTest::forgettingATreeKeepsTheRootsInsideItAndReleasesTheRest()
{
    QVERIFY(mkdirs({"outer/inner/deep", "outer/other"}));
    WatchTree tree;
    Folder *inner = nullptr;
    QCOMPARE(tree.watchRoot(path("outer/inner"), plainRules(), &inner), 0);
    tree.anchor(inner);
    Folder *outer = nullptr;
    QCOMPARE(tree.watchRoot(path("outer"), plainRules(), &outer), 0);
    tree.anchor(outer);
    QCOMPARE(tree.size(), 4);
    QCOMPARE(inner->parent(), outer);
    QCOMPARE(tree.child(outer, "inner"), inner);
    QVERIFY(WatchTree::isHeld(tree.child(inner, "deep")));

    // The outer root watched a second time: the same folder, nothing new.
    Folder *again = nullptr;
    QCOMPARE(tree.watchRoot(path("outer"), plainRules(), &again), 0);
    QCOMPARE(again, outer);
    QCOMPARE(tree.size(), 4);

    const int otherWd = tree.child(outer, "other")->wd();
    tree.unanchor(outer);
    tree.forget(outer, true);
    QCOMPARE(tree.size(), 2);
    QVERIFY(!tree.folder(otherWd));
    QCOMPARE(tree.folder(inner->wd()), inner);
    QVERIFY(!inner->parent());
    QCOMPARE(foldersBelow(tree, inner), QStringList({"", "deep"}));

    readAll(tree);
    QVERIFY(writeTestFile(path("outer/other/a.txt"), "x"));
    QVERIFY(writeTestFile(path("outer/b.txt"), "x"));
    QVERIFY(writeTestFile(path("outer/inner/deep/c.txt"), "x"));
    QStringList created;
    for (const ReadRecord &record : readAll(tree)) {
        if (record.mask & IN_CREATE) {
            const Folder *folder = tree.folder(record.wd);
            created.append(folder ? WatchTree::pathOf(folder, record.name) : QStringLiteral("unknown watch"));
        }
    }
    QCOMPARE(created, QStringList{path("outer/inner/deep/c.txt")});
}

// Fault caught: records cut at a buffer's end, names taken past their length, a reader that
// empties an endless queue in one go (starving the owner's timers).
void WatchTreeTest::recordsComeWholeInOrderAndReadsAreBounded()
{
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    QVERIFY(limitFile.open(QIODevice::ReadOnly));
    constexpr int kFiles = 12000; // more than one 256 KiB buffer of records
    if (limitFile.readAll().trimmed().toInt() <= kFiles)
        QSKIP("the system's queue is too short for more than one buffer");
    QVERIFY(mkdirs({"root"}));
    WatchTree tree;
    Folder *top = nullptr;
    QCOMPARE(tree.watchRoot(path("root"), plainRules(), &top), 0);
    const QString odd = QStringLiteral("\u00e9t\u00e9 %1.txt").arg(QString(40, QLatin1Char('n')));
    QVERIFY(writeTestFile(path("root/") + odd, "x"));
    for (int i = 0; i < kFiles; ++i)
        QVERIFY(writeTestFile(path(QStringLiteral("root/f%1").arg(i)), ""));

    QStringList names;
    const auto collect = [&](const WatchTree::Record &record) {
        QCOMPARE(record.wd, top->wd());
        names.append(record.name);
    };
    const int first = tree.read(1, collect);
    QVERIFY(first > 0 && first < kFiles + 1);
    QCOMPARE(tree.read(INT_MAX, collect), kFiles + 1 - first);
    QCOMPARE(names.size(), kFiles + 1);
    QCOMPARE(names.first(), odd);
    for (int i = 0; i < kFiles; ++i)
        QCOMPARE(names.at(i + 1), QStringLiteral("f%1").arg(i));
    QCOMPARE(tree.read(INT_MAX, collect), 0);
}

void WatchTreeTest::backupRootInsideAnotherKeepsReportingWhenTheOuterGoes_data()
{
    QTest::addColumn<bool>("innerFirst");
    QTest::newRow("outer added first") << false;
    QTest::newRow("inner added first") << true;
}

// Fault caught: two backup folders, one inside the other: a change reported to one of them
// only, or the inner folder going silent when the outer one is removed.
void WatchTreeTest::backupRootInsideAnotherKeepsReportingWhenTheOuterGoes()
{
    QFETCH(bool, innerFirst);
    QVERIFY(mkdirs({"outer/inner/sub"}));
    auto source = Platform::createDirChangeSource();
    QVERIFY(source);
    int error = 0;
    int outer = 0;
    int inner = 0;
    if (innerFirst)
        inner = source->addRoot(path("outer/inner"), &error);
    outer = source->addRoot(path("outer"), &error);
    if (!innerFirst)
        inner = source->addRoot(path("outer/inner"), &error);
    QVERIFY(outer > 0 && inner > 0);
    const auto batches = [&] {
        QStringList lines;
        while (const auto batch = source->pollOne())
            lines.append(QStringLiteral("%1: %2").arg(batch->key == outer ? "outer" : "inner", batch->names.join(',')));
        lines.sort();
        return lines;
    };
    QCOMPARE(batches(), QStringList());
    QVERIFY(writeTestFile(path("outer/inner/sub/a.txt"), "x"));
    QCOMPARE(batches(), QStringList({"inner: sub/a.txt", "outer: inner/sub/a.txt"}));

    QVERIFY(source->removeRoot(outer));
    QVERIFY(writeTestFile(path("outer/inner/sub/b.txt"), "x"));
    QVERIFY(writeTestFile(path("outer/c.txt"), "x"));
    QCOMPARE(batches(), QStringList({"inner: sub/b.txt"}));
}

// Fault caught: a sync root whose path is a link subscribed without a single watch (the
// subscription said yes, no change was ever reported).
void WatchTreeTest::syncRootReachedThroughALinkIsWatched()
{
    QVERIFY(mkdirs({"real sync/sub"}));
    QVERIFY(QFile::link(path("real sync"), path("Sync")));
    Platform::InotifyChangeSource source;
    QString error;
    QVERIFY2(source.subscribe(path("Sync"), &error), qPrintable(error));
    QCOMPARE(source.watchCount(), 2);
    QSignalSpy added(&source, &Platform::ChangeSource::added);
    QVERIFY(writeTestFile(path("Sync/sub/new.txt"), "x"));
    QTRY_COMPARE(added.count(), 1);
    QCOMPARE(added.first().first().toString(), path("Sync/sub/new.txt"));
}

// Fault caught: a folder whose watch could not be set (unreadable then) staying unseen for
// good after it is renamed, although the rename is reported.
void WatchTreeTest::syncFolderLeftUnwatchedIsWatchedOnceRenamed()
{
    QVERIFY(mkdirs({"Sync/locked"}));
    Platform::InotifyChangeSource source;
    bool refuse = true;
    source.setAddWatch([&](int fd, const char *native, quint32 mask) {
        if (refuse && QFile::decodeName(native) == path("Sync/locked")) {
            errno = EACCES;
            return -1;
        }
        return inotify_add_watch(fd, native, mask);
    });
    QString error;
    QVERIFY2(source.subscribe(path("Sync"), &error), qPrintable(error));
    QCOMPARE(source.watchCount(), 1);
    refuse = false;
    QSignalSpy renamed(&source, &Platform::ChangeSource::renamed);
    QSignalSpy added(&source, &Platform::ChangeSource::added);
    QVERIFY(QDir().rename(path("Sync/locked"), path("Sync/open")));
    QTRY_COMPARE(renamed.count(), 1);
    QCOMPARE(source.watchCount(), 2);
    QVERIFY(writeTestFile(path("Sync/open/new.txt"), "x"));
    QTRY_COMPARE(added.count(), 1);
    QCOMPARE(added.first().first().toString(), path("Sync/open/new.txt"));
}

QTEST_GUILESS_MAIN(WatchTreeTest)
#include "watchtree.moc"
