// The download wizard offscreen over a tree built from listings: the records a selection
// becomes; the listing parser on its own thread against the real download queue, whose
// staging cache db/dlc.db and queue db/dlq.db are read with sqlite3; Start and Cancel; the
// free-space rule over a fake; the location's timers; the folder chooser of the dialog seam;
// the texts of each step and the pictures of the window. Folders are listed from a server
// that takes connections and never answers (or closes them at once), so a listing stalls or
// fails on purpose. Runs in UTC.
#include "pndownloadwizardcontinue.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pdlparser.h"
#include "pdownloadqueue.h"
#include "pnfolder.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "clientenv.h"
#include "fakedialogs.h"
#include "listingfixture.h"
#include "plog.h"
#include "screenshot.h"
#include "sqlitecli.h"
#include "testtmp.h"

#include <QAtomicInt>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <memory>

using PDownload::PDownloadParser;
using PDownload::PDownloadQueue;

// Named: the test class holds members of these types.
namespace wizardtest {

// The two digests differ from their first character, so the four characters recordLine() keeps,
// 0123 or fedc, tell which revision's content a record took.
const QString kMd5A = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kMd5B = QStringLiteral("fedcba9876543210fedcba9876543210");
constexpr qint64 kT0 = 1402995352; // 2014-06-17-T08:55:52Z
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// One revision as a listing states it. The modified time stays text in the listing's own form,
// with -T between date and time, so a row can state a time outside the storable range.
struct Rev
{
    int number;
    qint64 size;
    QString modified;
    QString md5;
};

// The tag is a parameter because a current revision and an older one share the same body. %1
// appears twice, for the opening and the closing tag, and the created and updated times are fixed
// because the expected records carry just the modified time.
QByteArray revisionXml(const char *tag, const Rev &rev)
{
    return QStringLiteral("<%1><number>%2</number><state>COMPLETED</state><mime>text/plain</mime><size>%3</size>"
                          "<created>2014-06-01-T08:00:00Z</created><modified>%4</modified><md5>%5</md5>"
                          "<updated>2014-06-20-T10:30:00Z</updated></%1>")
        .arg(QLatin1String(tag), QString::number(rev.number), QString::number(rev.size), rev.modified, rev.md5)
        .toUtf8();
}

// A file element; its current revision is the first of `revisions`.
QByteArray fileXml(const QString &name, const QString &abspath, const QList<Rev> &revisions)
{
    // The list must not be empty, since first() is read unconditionally. Names go into the XML as
    // they are, so they must hold no character that XML would need escaped.
    QByteArray xml = "<file name=\"" + name.toUtf8() + "\"><abspath>" + abspath.toUtf8() + "</abspath><path>"
        + (abspath + QLatin1Char('/') + name).toUtf8() + "</path>" + revisionXml("currentRevision", revisions.first());
    // Older revisions go into an element of their own, starting from the second entry. A file with
    // one revision has no such element at all.
    if (revisions.size() > 1) {
        xml += "<revisions>";
        for (const Rev &rev : revisions.mid(1))
            xml += revisionXml("revision", rev);
        xml += "</revisions>";
    }
    return xml + "</file>";
}

// Folders are given by name alone, while `files` is XML already built by fileXml(), several
// elements simply joined, or empty for none.
PNFolder folderListing(const QStringList &folders, const QByteArray &files)
{
    QByteArray xml = "<folder name=\"x\"><folders>";
    for (const QString &name : folders)
        xml += "<folder name=\"" + name.toUtf8() + "\"/>";
    return parseListing(xml + "</folders><files>" + files + "</files></folder>");
}

// The account "anna" with the device PC and its backup folder Docs:
//   PC/Docs: Letters/, a.txt (revisions 2 and 1), last.txt (the latest storable time),
//            past.txt (one second later), early.txt (before 1970)
//   Trash:   old/, gone.txt
class Tree
{
public:
    // The listings are applied from the root downwards, because node() can find a row only after
    // the listing that creates it: the account gives PC, the device gives Docs, and the folder
    // gives the files in it.
    Tree()
    {
        model = std::make_unique<treeModel>(parseListing(
            "<user><username>anna</username><devices><device><name>PC</name><type>WORKSTATION</type></device>"
            "</devices></user>"));
        treeItem *pc = node(QStringLiteral("PC"));
        model->applyListing(pc, model->indexOf(pc),
                            parseListing("<device><name>PC</name><type>WORKSTATION</type><mountPoints><mountPoint><name>Docs"
                                  "</name></mountPoint></mountPoints></device>"));
        const QString docsPath = QStringLiteral("/anna/PC/Docs");
        const QList<Rev> aRevisions{{2, 3, QStringLiteral("2014-06-17-T08:55:52Z"), kMd5A},
                                    {1, 2, QStringLiteral("2014-01-02-T03:04:05Z"), kMd5B}};
        treeItem *docs = node(QStringLiteral("PC/Docs"));
        // The two times around the limit are one second apart: 06:28:14Z on that day is 4294967294
        // and 06:28:15Z is 4294967295, which is 0xFFFFFFFF. The sizes 10, 20 and 30 keep the files
        // apart in the expected records.
        model->applyListing(
            docs, model->indexOf(docs),
            folderListing({QStringLiteral("Letters")},
                          fileXml(QStringLiteral("a.txt"), docsPath, aRevisions)
                              + fileXml(QStringLiteral("last.txt"), docsPath,
                                        {{1, 10, QStringLiteral("2106-02-07-T06:28:14Z"), kMd5A}})
                              + fileXml(QStringLiteral("past.txt"), docsPath,
                                        {{1, 20, QStringLiteral("2106-02-07-T06:28:15Z"), kMd5A}})
                              + fileXml(QStringLiteral("early.txt"), docsPath,
                                        {{1, 30, QStringLiteral("1960-01-01-T00:00:00Z"), kMd5A}})));
        // The file row is given its own listing as well, for the tests select its older revision
        // as PC/Docs/a.txt#1.
        treeItem *a = node(QStringLiteral("PC/Docs/a.txt"));
        model->applyListing(a, model->indexOf(a), parseListing(fileXml(QStringLiteral("a.txt"), docsPath, aRevisions)));
        // No listing here names a Trash row, so the lookup relies on the model having one of its
        // own. The deleted file keeps the folder it came from as its abspath, which is why its
        // record later reads /anna/PC/Docs/gone.txt and not a path below the Trash.
        treeItem *trash = node(QStringLiteral("Trash"));
        model->applyListing(trash, model->indexOf(trash),
                            folderListing({QStringLiteral("old")},
                                          fileXml(QStringLiteral("gone.txt"), docsPath,
                                                  {{1, 5, QStringLiteral("2014-06-17-T08:55:52Z"), kMd5B}})));
    }

    // "PC/Docs/a.txt" by names from the root; "#1" names a revision row of a file row.
    treeItem *node(const QString &path) const
    {
        // The walk goes one name at a time and compares names literally. A path such as PC/Docs/..
        // therefore finds the row named .. below Docs and does not climb to PC.
        treeItem *current = model->rootItem();
        for (const QString &name : path.split(QLatin1Char('/'))) {
            // For a.txt#1 this gives a.txt, and for a name without # the whole name. The part
            // after # is used further down, once the file row is known.
            const QString plain = name.section(QLatin1Char('#'), 0, 0);
            treeItem *next = nullptr;
            for (treeItem *child : current->children()) {
                // Revision rows are passed over here, so a plain name cannot pick one by accident.
                // There is no early exit: with two rows of the same name the later one is taken.
                if (child->name() == plain && !child->isRevision())
                    next = child;
            }
            // The number is looked up among the file row's children. If no revision has it, `next`
            // becomes null and the path counts as not found.
            if (next && name.contains(QLatin1Char('#'))) {
                const int number = name.section(QLatin1Char('#'), 1).toInt();
                treeItem *revision = nullptr;
                for (treeItem *child : next->children()) {
                    if (child->isRevision() && child->revisionNumber() == number)
                        revision = child;
                }
                next = revision;
            }
            // The warning gives the whole path, so a mistyped selection in a data row can be
            // recognised in the test output.
            if (!next) {
                qWarning("no node %s", qPrintable(path));
                return nullptr;
            }
            current = next;
        }
        return current;
    }

    // The column matters to a test that selects one row twice, through two of its cells.
    QModelIndex index(const QString &path, int column = 0) const { return model->indexOf(node(path), column); }

    // The order of the paths is kept. It decides the order of the expected records and so also the
    // digest that becomes the queue id.
    QModelIndexList indexes(const QStringList &paths) const
    {
        QModelIndexList out;
        for (const QString &path : paths)
            out << index(path);
        return out;
    }

    // The items and indexes handed out above point into this model and must not be used after the
    // tree is gone.
    std::unique_ptr<treeModel> model;
};

// Puts a record on one line, so a failed comparison shows all the compared fields at once. The
// order is type, queue id, folder id, revision, remote path, relative path, state, modified time,
// size and the start of the checksum. In "1 UserQueue 0 -1 /anna/PC/Docs/a.txt /a.txt COMPLETED
// 1402995352 3 0123" the -1 stands where a revision row has its number, and 3 is the size in
// bytes.
QString recordLine(const PDLq &r)
{
    // The first call fills %1 to %8 and the second the two places that remain.
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
        .arg(QString::number(r.type()), r.queueId(), QString::number(r.folderId()), QString::number(r.revision()),
             r.remotePath(), r.relativePath(), r.remoteState(), QString::number(r.modified()))
        .arg(QString::number(r.remoteSize()), r.checksum().left(4));
}

// Takes connections on a free port and, by mode, never answers them (a listing that stalls)
// or closes them at once (a listing that fails).
class SilentServer : public QTcpServer
{
public:
    enum Mode { Stall, Close };

    // The handler runs on the thread that created the server, whenever that thread's event loop
    // runs, so a test sees new connections only while it waits.
    explicit SilentServer(Mode mode) : m_mode(mode)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, hence the loop. Accepted
            // sockets are children of the server: in Stall mode they stay open until the server is
            // destroyed.
            while (QTcpSocket *socket = nextPendingConnection()) {
                ++connections;
                // abort() drops the connection at once without waiting for data to be written, so
                // the client sees its request fail quickly.
                if (m_mode == Close)
                    socket->abort();
            }
        });
        // Port 0 lets the system choose a free port. The tests read it back with serverPort() and
        // put it into the settings.
        listen(QHostAddress::LocalHost, 0);
    }
    // Counted in both modes, before a connection is closed, so 0 proves that no request reached
    // the server.
    int connections = 0;

private:
    Mode m_mode;
};

// A real download queue on a thread of its own over a fresh data folder. Its tick never
// fires: nothing is handed out, so what is staged and committed stays in the files.
class QueueThread
{
public:
    // The folder name holds a blank on purpose, so the database paths are used with one. The db
    // folder has to exist before the queue is initialised, and the thread has to run before the
    // blocking call below.
    QueueThread() : m_data(testTempRoot() + QStringLiteral("/wizard data-XXXXXX"))
    {
        QDir().mkpath(m_data.path() + QStringLiteral("/db"));
        m_thread.start();
        queue = new PDownloadQueue;
        PDownloadQueue::Timing timing;
        // An hour is far longer than a test lasts, so neither the tick nor the delayed start comes
        // in between. The commit step is cut to 1 ms instead, so that a test waiting for committed
        // rows ends soon.
        timing.tickMs = 3600 * 1000;
        timing.delayedStartMs = 3600 * 1000;
        timing.commitStepMs = 1;
        queue->setTiming(timing);
        // The queue has no parent, as moveToThread() demands, and is configured while it still
        // belongs to this thread. From here on this class touches it through calls posted to its
        // own thread.
        queue->moveToThread(&m_thread);
        const QString folder = m_data.path();
        // The call runs on the queue's thread and blocks until it is done. `error` is therefore
        // complete when the constructor returns and can be read without a lock. The same call
        // would deadlock if the queue still lived on the calling thread.
        QMetaObject::invokeMethod(queue, [this, folder] { queue->initializeDownloadQueue(&error, folder); },
                                  Qt::BlockingQueuedConnection);
    }
    // The queue is stopped and deleted on the thread it lives on, and only then is that thread
    // told to quit. The other way round, the blocking call would wait for an event loop that no
    // longer runs.
    ~QueueThread()
    {
        PDownloadQueue *q = queue;
        QMetaObject::invokeMethod(q, [q] {
            q->stop(Pelto::makeStopLatch());
            delete q;
        }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        // A QThread must not be destroyed while it still runs, so the end of the thread is awaited
        // before the members go.
        m_thread.wait();
    }
    // Reads what is in the database file at that moment. The queue writes from its own thread, so
    // a test that expects a change polls this with QTRY_COMPARE and does not read it once.
    QString staged(const QString &sql) const { return sqliteCli(m_data.path() + QStringLiteral("/db/dlc.db"), sql); }
    QString queued(const QString &sql) const { return sqliteCli(m_data.path() + QStringLiteral("/db/dlq.db"), sql); }
    QString stagedCount() const { return staged(QStringLiteral("SELECT count(*) FROM pnt_cache;")); }

    // Owned by this object although it is a plain pointer: it has to be deleted on its own thread,
    // which a smart pointer member would not do.
    PDownloadQueue *queue = nullptr;
    Pelto::InitError error;

private:
    // Declared before the thread and so destroyed after it, which keeps the data folder in place
    // until the thread has ended.
    QTemporaryDir m_data;
    QThread m_thread;
};

// What reached the download queue from the parser and the wizard.
struct Posts
{
    // Guards the three lists, which are filled both from the parser's side and from the wizard's
    // services. The two flags are atomic and need no lock.
    QMutex mutex;
    QStringList added;
    // Holds the queue ids dropped by the parser as well as those dropped by the wizard, in one
    // list, so an empty list means that neither of them dropped anything.
    QStringList dropped;
    // One entry for each commit: the queue id, a blank and the local folder it was committed to.
    QStringList committed;
    // Keeps the parser's thread in an event loop of its own right after its start, until
    // released: the parser has reported and stays alive (its deletion waits for the outer loop).
    std::atomic<bool> holdParser{false};
    // A test that sets holdParser must set this before it ends. Otherwise the held thread keeps
    // polling and the wait in cleanup() runs into its limit.
    std::atomic<bool> released{false};

    // Also puts both flags back, so a hold that one test asked for but never used cannot catch the
    // parser of the next.
    void clear()
    {
        QMutexLocker lock(&mutex);
        added.clear();
        dropped.clear();
        committed.clear();
        holdParser = false;
        released = false;
    }
    // Returns a copy made under the lock, so the caller can compare it while another thread goes
    // on appending.
    QStringList droppedIds()
    {
        QMutexLocker lock(&mutex);
        return dropped;
    }
    QStringList committedLines()
    {
        QMutexLocker lock(&mutex);
        return committed;
    }
};

// A single instance for the whole run: the callbacks given to the parser are installed once and
// capture nothing, so they need a fixed place to reach.
Posts &posts()
{
    static Posts p;
    return p;
}

// Must be called on the thread that is to be held. It returns at once. The queued call starts
// after the current event has been handled, so the work under way, such as posting the remaining
// records, is finished first, and then a nested loop keeps the thread busy until `released` is
// set.
void holdThisThreadAfterThisEvent()
{
    // The object is created on the calling thread and belongs to it, which is what makes the
    // queued call run there. Having no parent, it deletes itself once the hold is over.
    auto *holder = new QObject;
    QMetaObject::invokeMethod(holder, [holder] {
        QEventLoop loop;
        QTimer poll;
        // The flag is polled because it is set from another thread without waking this one. The
        // hold ends about 5 ms after the release.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
            if (posts().released)
                loop.quit();
        });
        poll.start(5);
        loop.exec();
        holder->deleteLater();
    }, Qt::QueuedConnection);
}

}

using namespace wizardtest;

// Qt Test calls init() and cleanup() around every data row, so each row has its own tree, queue,
// server and window. A test opens a wizard with open() and ends it either with finish() or, after
// Start, by deleting it as the opener would. What it changes in m_timing has to be set before
// open().
class DownloadWizardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recordsFromTheSelection_data();
    void recordsFromTheSelection();
    void queueIdIsTheDigestOfTheSelectedPaths();
    void filesOnlyAreReadyAtOnceAndStartCommits();
    void startWhileTheParserStillLivesKeepsTheCommit();
    void cancelLeavesNothingStaged_data();
    void cancelLeavesNothingStaged();
    void freeSpaceRule_data();
    void freeSpaceRule();
    void waitsForTheBackupFolders();
    void typingDisablesStartAndChecksAfterTheLastKey();
    void badLocationIsCheckedAgainWithABound_data();
    void badLocationIsCheckedAgainWithABound();
    void changeButtonAsksTheDialogSeam_data();
    void changeButtonAsksTheDialogSeam();
    void textsOfEachStep();
    void committedFolder_data();
    void committedFolder();

private:
    // A wizard over the tree on a shown main window, with the location given and the fake's
    // free space; `folders` false leaves the backup folders unknown.
    pnDownloadWizardContinue *open(const QStringList &selection, const QString &location, bool folders = true,
                                   bool prepare = true);
    // Cancels the wizard if it lives and waits until its parser's thread has ended.
    bool finish(QPointer<pnDownloadWizardContinue> wizard);
    // Finds the label by its object name. An unknown name gives null, which the callers do not
    // expect, so renaming a widget in the form means renaming it here too.
    QLabel *label(pnDownloadWizardContinue *wizard, const char *name) const
    {
        return wizard->findChild<QLabel *>(QLatin1String(name));
    }
    QPushButton *button(pnDownloadWizardContinue *wizard, const char *name) const
    {
        return wizard->findChild<QPushButton *>(QLatin1String(name));
    }
    QString iconOf(pnDownloadWizardContinue *wizard) const;
    int freeSpaceCalls() const { return m_freeSpaceCalls.loadAcquire(); }

    std::unique_ptr<Tree> m_tree;
    std::unique_ptr<QueueThread> m_queue;
    // Parent of the wizards that open() creates, so destroying it also deletes one that a failed
    // test left behind.
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<QTemporaryDir> m_target;
    std::unique_ptr<SilentServer> m_server;
    std::shared_ptr<FakeDialogs> m_dialogs;
    // Looked up anew at every check, so a test may change it while a wizard is open. Null means
    // that the system's own function is asked.
    std::function<float(const QString &)> m_freeSpace;
    QAtomicInt m_freeSpaceCalls;
    // When each check happened by m_clock, for comparing it with the time of the last key press.
    QList<qint64> m_freeSpaceAtMs;
    QElapsedTimer m_clock;
    // Copied into the services by open(), so a later change does not reach a wizard that is
    // already open.
    pnDownloadWizardContinue::Timing m_timing;
    // Becomes null by itself when the thread object is deleted. That is how the tests learn that
    // the parser is gone.
    QPointer<QThread> m_parserThread;
    std::unique_ptr<plog::Capture> m_log;
};

void DownloadWizardTest::initTestCase()
{
    ClientEnv::setUp();
    // Both types travel as arguments of calls between threads, and Qt can queue such arguments
    // only when it knows the types by name.
    qRegisterMetaType<PDLq>("PDLq");
    qRegisterMetaType<Pelto::StopLatchPtr>("Pelto::StopLatchPtr");
    // Stands between the parser and the real queue: each call is noted and then passed on, so the
    // databases change just as they would without the test. It is set once and serves all tests,
    // whichever queue is current.
    PDownloadParser::setDownloadQueue(
        [](const PDLq &record) {
            {
                // The block ends the lock before the record is passed on, so the mutex is not held
                // during a call into the queue.
                QMutexLocker lock(&posts().mutex);
                posts().added << record.queueId() + QLatin1Char(' ') + record.remotePath();
            }
            // exchange() reads and clears the flag in one step, so the first record starts the
            // hold and later ones do not. With three files selected there is still one hold. The
            // record itself is added as usual, since the hold begins after the current event.
            if (posts().holdParser.exchange(false))
                holdThisThreadAfterThisEvent();
            return PDownloadQueue::addToQueue(record);
        },
        [](const QString &queueId) {
            {
                QMutexLocker lock(&posts().mutex);
                posts().dropped << queueId;
            }
            PDownloadQueue::dropQueue(queueId);
        });
}

// The order matters: the store is renewed before settings go into it, the server listens before
// its port is stored, and the request identity is set up last because it takes the base URL from
// those settings.
void DownloadWizardTest::init()
{
    ClientEnv::freshStore();
    plog::setLevel(plog::Level::Trace);
    m_log = std::make_unique<plog::Capture>();
    posts().clear();
    // Stall is the default, so a folder's listing stays open until the wizard is cancelled. A test
    // that needs it to fail replaces the server.
    m_server = std::make_unique<SilentServer>(SilentServer::Stall);
    PNSettings *settings = PNSettings::instance();
    // The server speaks plain TCP, so a request over https gets no further than waiting for the
    // handshake.
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(m_server->serverPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(QStringLiteral("anna"));
    RequestIdentity::initialize(settings->baseUrl());
    RequestIdentity::setCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    m_tree = std::make_unique<Tree>();
    m_queue = std::make_unique<QueueThread>();
    // When this fails Qt Test leaves out the test function but still calls cleanup(), which
    // therefore has to cope with what was not created yet.
    QVERIFY2(!m_queue->error.failed, qPrintable(m_queue->error.message));
    m_target = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/restore to-XXXXXX"));
    m_dialogs = FakeDialogs::install();
    m_freeSpaceCalls = 0;
    m_freeSpaceAtMs.clear();
    m_clock.start();
    // Plenty for the few bytes the selections hold, so Start is enabled unless a test says
    // otherwise.
    m_freeSpace = [](const QString &) { return 10.0f; };
    m_timing = pnDownloadWizardContinue::Timing();
    m_window = std::make_unique<QWidget>();
    m_window->resize(745, 550);
    m_window->show();
    // The window has to be really shown, for the tests click, move the focus and take pictures in
    // it.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void DownloadWizardTest::cleanup()
{
    // The window goes first and takes any wizard left in it along. After that the parser's thread
    // is awaited, and the queue follows last, since a parser still at work would post to it.
    m_window.reset();
    // Whatever a test left running ends before the next one.
    QTRY_VERIFY_WITH_TIMEOUT(!m_parserThread, 20000);
    m_queue.reset();
    m_log.reset();
}

// The location goes into the settings before the wizard is built, because the wizard takes its
// first location from there. The services start from the defaults, so what is not replaced below
// stays real. The window owns the result; callers hold it in a QPointer because Cancel makes it
// delete itself.
pnDownloadWizardContinue *DownloadWizardTest::open(const QStringList &selection, const QString &location,
                                                   bool folders, bool prepare)
{
    PNSettings::instance()->setLastDownloadLocation(location);
    pnDownloadWizardContinue::Services services = pnDownloadWizardContinue::defaultServices();
    services.freeSpaceGb = [this](const QString &path) {
        // The time is noted before the count goes up, so a test that waits for the count can rely
        // on the matching time. The count also goes up before the fake is asked, which lets a fake
        // tell by it which check it is answering.
        m_freeSpaceAtMs << m_clock.elapsed();
        m_freeSpaceCalls.ref();
        return m_freeSpace ? m_freeSpace(path) : ::freeSpaceGb(path);
    };
    services.commitToQueue = [](const QString &queueId, const QString &path) {
        {
            QMutexLocker lock(&posts().mutex);
            posts().committed << queueId + QLatin1Char(' ') + path;
        }
        return PDownloadQueue::commitToQueue(queueId, path);
    };
    // Goes into the same list as the parser's drops. Without this, a wizard that drops its own
    // committed queue would go unseen.
    services.dropQueue = [](const QString &queueId) {
        {
            QMutexLocker lock(&posts().mutex);
            posts().dropped << queueId;
        }
        return PDownloadQueue::dropQueue(queueId);
    };
    services.timing = m_timing;
    auto *wizard = new pnDownloadWizardContinue(m_tree->model.get(), m_tree->indexes(selection), m_window->width(),
                                                m_window->height(), m_window.get(), services);
    // Comes after the constructor, so the check that the wizard makes while it is built does not
    // know the folders yet.
    if (folders)
        wizard->setMountPointList({QStringLiteral("/home/anna/Documents")});
    if (prepare) {
        // The thread is remembered right after the start, while it surely exists. With `prepare`
        // false the caller can still configure the wizard and must do both steps itself.
        wizard->prepareDownload();
        m_parserThread = wizard->parserThread();
    }
    wizard->show();
    return wizard;
}

// Safe to call with a wizard that is already gone: then it just waits for the thread. The pointer
// is a copy, but it turns null too when the wizard is deleted. After 20 seconds it gives up and
// returns false, so the caller's QVERIFY fails instead of hanging.
bool DownloadWizardTest::finish(QPointer<pnDownloadWizardContinue> wizard)
{
    // The slot is called by its name, which works whatever its access in the class is.
    if (wizard)
        QMetaObject::invokeMethod(wizard, "on_cancelButton_clicked");
    QElapsedTimer clock;
    clock.start();
    // qWait() runs the event loop. Deferred deletions and signals from the parser's thread need
    // that, and a plain sleep would wait in vain.
    while ((wizard || m_parserThread) && clock.elapsed() < 20000)
        QTest::qWait(10);
    if (wizard || m_parserThread)
        qWarning("the wizard or its parser did not end");
    return !wizard && !m_parserThread;
}

// Tells the icon by its picture: both sides are turned into images, because QPixmap has no
// comparison by content. A picture that matches neither resource gives "other", which no test
// expects.
QString DownloadWizardTest::iconOf(pnDownloadWizardContinue *wizard) const
{
    QLabel *icon = label(wizard, "spaceAvaliableStatusIconLabel");
    // isHidden() asks whether the label itself was hidden, regardless of whether its parents are
    // shown at the moment.
    if (icon->isHidden())
        return QStringLiteral("none");
    const QImage shown = icon->pixmap(Qt::ReturnByValue).toImage();
    if (shown == QPixmap(QStringLiteral(":images/check24")).toImage())
        return QStringLiteral("check");
    if (shown == QPixmap(QStringLiteral(":images/error24")).toImage())
        return QStringLiteral("error");
    return QStringLiteral("other");
}

void DownloadWizardTest::recordsFromTheSelection_data()
{
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("includeDeleted");
    // The content is that of the first entry in the tree's revision list, 3 bytes with checksum
    // 0123, and the time is 2014-06-17 08:55:52 in UTC.
    const QString a = QStringLiteral("1 UserQueue 0 -1 /anna/PC/Docs/a.txt /a.txt COMPLETED 1402995352 3 0123");
    QTest::newRow("a file row") << QStringList{"PC/Docs/a.txt"} << QStringList{a} << QStringList() << false;
    // The path stays that of the file, but number 1, size 2 and checksum fedc come from the older
    // revision, as does the time: 2014-01-02 03:04:05 in UTC is 1388631845.
    QTest::newRow("a revision row: its file's path and name, its own number and content")
        << QStringList{"PC/Docs/a.txt#1"}
        << QStringList{"1 UserQueue 0 1 /anna/PC/Docs/a.txt /a.txt COMPLETED 1388631845 2 fedc"} << QStringList()
        << false;
    // A time out of range becomes 0 while the record itself is kept: 4294967294 passes, 4294967295
    // one second later does not, and neither does a time before 1970, which would be negative.
    QTest::newRow("modified times kept only below 0xFFFFFFFF")
        << QStringList{"PC/Docs/last.txt", "PC/Docs/past.txt", "PC/Docs/early.txt"}
        << QStringList{"1 UserQueue 0 -1 /anna/PC/Docs/last.txt /last.txt COMPLETED 4294967294 10 0123",
                       "1 UserQueue 0 -1 /anna/PC/Docs/past.txt /past.txt COMPLETED 0 20 0123",
                       "1 UserQueue 0 -1 /anna/PC/Docs/early.txt /early.txt COMPLETED 0 30 0123"}
        << QStringList() << false;
    QTest::newRow("the .. entry skipped, a folder listed")
        << QStringList{"PC/Docs/..", "PC/Docs/Letters"} << QStringList() << QStringList{"/anna/PC/Docs/Letters"}
        << false;
    // The paths sent to the server are not always the row names: Archive is listed as
    // /anna/Pelto/archive.
    QTest::newRow("a device and the Archive are listed too")
        << QStringList{"PC", "Archive"} << QStringList() << QStringList{"/anna/PC", "/anna/Pelto/archive"} << false;
    // The file becomes a record and the folder a listing, and the flag for deleted files holds for
    // the preparation as a whole, not for one item.
    QTest::newRow("an item under the Trash keeps deleted files")
        << QStringList{"Trash/gone.txt", "Trash/old"}
        << QStringList{"1 UserQueue 0 -1 /anna/PC/Docs/gone.txt /gone.txt COMPLETED 1402995352 5 fedc"}
        << QStringList{"/anna/Pelto/Trash/old"} << true;
}

// The records and requests a selection becomes before the parser sees them.
void DownloadWizardTest::recordsFromTheSelection()
{
    QFETCH(QStringList, selection);
    QFETCH(QStringList, folders);
    QFETCH(bool, includeDeleted);
    // prepare() is static and needs no wizard, so the records are compared before a parser exists.
    // That is why their queue id still reads UserQueue and not a digest.
    const pnDownloadWizardContinue::Preparation prepared =
        pnDownloadWizardContinue::prepare(m_tree->model.get(), m_tree->indexes(selection));
    QStringList lines;
    for (const PDLq &record : prepared.records)
        lines << recordLine(record);
    // QTEST compares with the data column of that name itself, so `records` is not fetched above.
    QTEST(lines, "records");
    QCOMPARE(prepared.folders, folders);
    QCOMPARE(prepared.includeDeleted, includeDeleted);
    // The log line has to appear in the Trash row and must be absent in the others, so the flag is
    // checked both ways.
    QCOMPARE(m_log->contains(QStringLiteral("anna/PC/Docs/gone.txt has deleted parent anna/PC/Docs/gone.txt ")),
             includeDeleted);
    // The log writes the path without its leading slash, hence mid(1).
    for (const QString &folder : folders)
        QVERIFY(m_log->contains(QStringLiteral("Adding folder ") + folder.mid(1)));
}

// The parser's queue id is hashlib's SHA-1 over the records' remote paths and then the
// folders' paths; each posted record carries it, and so does its staged row. A row selected
// in two columns is one record; a folder whose listing fails still completes.
void DownloadWizardTest::queueIdIsTheDigestOfTheSelectedPaths()
{
    // Replaces the stalling server from init(), and the new port has to be stored before the
    // wizard sends its first request.
    m_server = std::make_unique<SilentServer>(SilentServer::Close);
    PNSettings::instance()->setPort(m_server->serverPort());
    // The file and its older revision are two records with the same remote path, so that path
    // enters the digest twice.
    QModelIndexList selection = m_tree->indexes({"PC/Docs/a.txt", "PC/Docs/a.txt#1", "PC/Docs/Letters"});
    selection << m_tree->index(QStringLiteral("PC/Docs/a.txt"), 2);
    QPointer<pnDownloadWizardContinue> wizard = new pnDownloadWizardContinue(
        m_tree->model.get(), selection, 745, 550, m_window.get());
    wizard->setMountPointList({});
    wizard->prepareDownload();
    m_parserThread = wizard->parserThread();
    QTRY_VERIFY_WITH_TIMEOUT(wizard->isReady(), 20000);
    // Four indexes were selected. Two cells of the same row count once, the older revision is the
    // second file, and the folder adds none because its listing fails.
    QCOMPARE(wizard->totalFiles(), qint64(2));
    QVERIFY(m_log->contains(QStringLiteral("Error on requestFinished(); ")));

    // The digest is computed by a separate program, so the test does not repeat the code it
    // checks. Feeding the paths one after the other equals hashing them joined without a
    // separator.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import hashlib, sys\nh = hashlib.sha1()\n"
                                 "for p in sys.argv[1:]: h.update(p.encode('utf-8'))\nprint(h.hexdigest())"),
                  QStringLiteral("/anna/PC/Docs/a.txt"), QStringLiteral("/anna/PC/Docs/a.txt"),
                  QStringLiteral("/anna/PC/Docs/Letters")});
    QVERIFY(python.waitForFinished(30000));
    const QString expected = QString::fromLatin1(python.readAllStandardOutput().trimmed());
    QCOMPARE(wizard->queueId(), expected);
    // Polled, since the rows are written on the queue's thread. Ordering by revision puts -1
    // before 1, and the argument fills both places of %1.
    QTRY_COMPARE(m_queue->staged(QStringLiteral("SELECT pnc_queueid, pnc_revision, pnc_remotepath FROM pnt_cache "
                                                 "ORDER BY pnc_revision;")),
                 QStringLiteral("%1|-1|/anna/PC/Docs/a.txt\n%1|1|/anna/PC/Docs/a.txt").arg(expected));
    QVERIFY(finish(wizard));
}

// Files alone are counted at once and complete without a request; Start announces the
// counts, commits the queue once below the chosen folder and closes. Tab walks the form.
void DownloadWizardTest::filesOnlyAreReadyAtOnceAndStartCommits()
{
    QPointer<pnDownloadWizardContinue> wizard = open({"PC/Docs/a.txt", "PC/Docs/last.txt"}, m_target->path());
    QCOMPARE(wizard->totalFiles(), qint64(2));
    // a.txt has 3 bytes and last.txt 10. The total is known as soon as the wizard is open, before
    // the parser has reported.
    QCOMPARE(wizard->totalBytes(), qint64(13));
    QPushButton *start = button(wizard, "startDownloadButton");
    // Read before the event loop has run again, so the parser's report cannot have arrived yet.
    QVERIFY(!start->isEnabled());
    QTRY_VERIFY(wizard->isReady());
    QCOMPARE(label(wizard, "statusLabelValueHeader")->text(), QStringLiteral("Ready to download!"));
    // 13 / 1024 is about 0.0127, shown with two decimals as 0.01.
    QCOMPARE(label(wizard, "statusLabelValue")->text(), QStringLiteral("2 files - 0.01 KB"));
    QVERIFY(label(wizard, "dotdotlabel")->isHidden());
    QVERIFY(start->isEnabled());
    QCOMPARE(iconOf(wizard), QStringLiteral("check"));
    QCOMPARE(m_server->connections, 0);
    QTRY_COMPARE(m_queue->stagedCount(), QStringLiteral("2"));
    QVERIFY(!wizard->findChild<QCheckBox *>(QStringLiteral("checkBox"))->isVisible());

    // Tab order: location, Change, Start, Cancel.
    auto *location = wizard->findChild<QLineEdit *>(QStringLiteral("choseLocationUri"));
    // Keyboard focus exists only in an active window. Without this QApplication::focusWidget()
    // could be null in the loop below.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    location->setFocus();
    QStringList order;
    for (int i = 0; i < 4; ++i) {
        // The name is noted before Tab is pressed, so four rounds give four widgets starting with
        // the location, and where the last Tab leads is not checked.
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(order, (QStringList{"choseLocationUri", "choseLocationChangeButton", "startDownloadButton", "cancelButton"}));

    // The spies have to exist before the click, because both signals are emitted while it is
    // handled.
    QSignalSpy committed(wizard.data(), &pnDownloadWizardContinue::committedQueue);
    QSignalSpy closed(wizard.data(), &pnDownloadWizardContinue::closedByUser);
    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(committed.size(), 1);
    // The announced values are the number of files and their bytes, the same as totalFiles() and
    // totalBytes() above.
    QCOMPARE(committed.first(), (QList<QVariant>{qint64(2), qint64(13)}));
    QCOMPARE(closed.size(), 1);
    QCOMPARE(posts().committedLines(), QStringList{wizard->queueId() + QLatin1Char(' ') + m_target->path()});
    // The local path is the chosen folder followed by the record's relative path, so /a.txt ends
    // up directly below it.
    QTRY_COMPARE(m_queue->queued(QStringLiteral("SELECT pnc_localpath FROM pnt_queuedfiles ORDER BY 1;")),
                 m_target->path() + QStringLiteral("/a.txt\n") + m_target->path() + QStringLiteral("/last.txt"));
    // Committing moves the rows, so once they are in the queue nothing may be left in the staging
    // cache.
    QCOMPARE(m_queue->stagedCount(), QStringLiteral("0"));
    QCOMPARE(PNSettings::instance()->lastDownloadLocation(), m_target->path());
    // The wizard is still there because the test plays the opener and has not deleted it yet. A
    // second click must not commit the queue again.
    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(posts().committedLines().size(), 1);
    QVERIFY(posts().droppedIds().isEmpty());
    delete wizard; // as the opener does after closedByUser()
}

// Start emits closedByUser() after the commit; a parser that is still alive must not take
// that for a stop, which would drop the committed queue while it is being moved.
void DownloadWizardTest::startWhileTheParserStillLivesKeepsTheCommit()
{
    // Has to be set before the wizard opens, since the first record the parser posts uses it up.
    posts().holdParser = true;
    QPointer<pnDownloadWizardContinue> wizard = open({"PC/Docs/a.txt", "PC/Docs/last.txt", "PC/Docs/past.txt"},
                                                     m_target->path());
    QTRY_VERIFY(wizard->isReady());
    QVERIFY(m_parserThread); // held, with the parser not yet deleted
    QTest::mouseClick(button(wizard, "startDownloadButton"), Qt::LeftButton);
    // Waits until all three rows have moved while the parser is held, so the commit is complete
    // before the parser is let go.
    QTRY_COMPARE(m_queue->queued(QStringLiteral("SELECT count(*) FROM pnt_queuedfiles;")), QStringLiteral("3"));
    // Without the release the parser's thread could not end, and the wait below would fail.
    posts().released = true;
    delete wizard;
    QTRY_VERIFY(!m_parserThread);
    QCOMPARE(posts().droppedIds(), QStringList());
    // Counted once more after the parser has ended, because a late drop would come at just that
    // point and take the rows away.
    QCOMPARE(m_queue->queued(QStringLiteral("SELECT count(*) FROM pnt_queuedfiles;")), QStringLiteral("3"));
}

void DownloadWizardTest::cancelLeavesNothingStaged_data()
{
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<bool>("holdParser");
    QTest::newRow("files, Cancel") << QStringList{"PC/Docs/a.txt"} << false << false;
    QTest::newRow("files, Escape") << QStringList{"PC/Docs/a.txt"} << true << false;
    QTest::newRow("files, the parser still alive") << QStringList{"PC/Docs/a.txt"} << false << true;
    QTest::newRow("a file and a folder whose change log stalls") << QStringList{"PC/Docs/a.txt", "PC/Docs/Letters"}
                                                                 << false << false;
}

// Nothing is committed, the wizard goes, and every staged record is dropped: by the parser
// while it runs, by the wizard once the parser has ended.
void DownloadWizardTest::cancelLeavesNothingStaged()
{
    QFETCH(QStringList, selection);
    QFETCH(bool, escape);
    QFETCH(bool, holdParser);
    posts().holdParser = holdParser;
    QPointer<pnDownloadWizardContinue> wizard = open(selection, m_target->path());
    // One record in every row, as a stalled folder contributes none. Waiting for it makes sure
    // there is something for Cancel to drop.
    QTRY_COMPARE(m_queue->stagedCount(), QStringLiteral("1"));
    if (selection.size() > 1) {
        // Waits until the folder's request has been started, so Cancel meets the parser in the
        // middle of a listing and not before it.
        QTRY_VERIFY(m_log->contains(QStringLiteral("Starting request https://127.0.0.1:%1/pfs/anna/PC/Docs/Letters"
                                                   "?mode=changelog").arg(m_server->serverPort())));
        QVERIFY(!wizard->isReady());
    } else {
        QTRY_VERIFY(wizard->isReady());
    }
    QSignalSpy closed(wizard.data(), &pnDownloadWizardContinue::closedByUser);
    if (escape) {
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // The key goes to the line edit, where a user's focus would be, and still has to reach the
        // wizard from there.
        QTest::keyClick(wizard->findChild<QLineEdit *>(QStringLiteral("choseLocationUri")), Qt::Key_Escape);
    } else {
        QTest::mouseClick(button(wizard, "cancelButton"), Qt::LeftButton);
    }
    QCOMPARE(closed.size(), 1);
    // After Cancel the wizard deletes itself, unlike after Start, where the opener does it.
    QTRY_VERIFY(!wizard);
    // Comes after the wizard has gone, so in the held row the parser outlives it. In the other
    // rows nobody waits for the flag.
    posts().released = true;
    QTRY_VERIFY_WITH_TIMEOUT(!m_parserThread, 20000);
    QTRY_COMPARE(m_queue->stagedCount(), QStringLiteral("0"));
    // Asks for at least one drop and not for exactly one, since either the parser or the wizard
    // may be the one to do it.
    QVERIFY(!posts().droppedIds().isEmpty());
    QCOMPARE(posts().committedLines(), QStringList());
    QCOMPARE(m_queue->queued(QStringLiteral("SELECT count(*) FROM pnt_queuedfiles;")), QStringLiteral("0"));
}

void DownloadWizardTest::freeSpaceRule_data()
{
    QTest::addColumn<QString>("location"); // "" the target; "missing"; "file": a file in it
    QTest::addColumn<float>("free");       // the fake's answer; NAN: the system's
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("stored");
    // 13 bytes are about 0.000000012 GB, which the texts show as 0.00. It is a float like the
    // answer of the service, so the rows at the limit compare equal values.
    const float size = float(13 / kGiB); // a.txt and last.txt
    // The fake would answer 10 GB even here, so the message shows that a missing folder is
    // recognised apart from that answer.
    QTest::newRow("-2: no such location") << "missing" << 10.0f
                                          << "The location does not exist. Cannot calculate avaliable space..."
                                          << false << "error" << false;
    QTest::newRow("-3: not a folder") << "" << -3.0f
                                      << "The location is not a folder. Cannot download to this location" << false
                                      << "error" << false;
    QTest::newRow("a file, as the system tells it")
        << "file" << float(NAN) << "The location is not a folder. Cannot download to this location" << false
        << "error" << false;
    QTest::newRow("-1: the system cannot tell") << "" << -1.0f << "Error getting disk space from system" << false
                                                << "error" << false;
    QTest::newRow("exactly 0") << "" << 0.0f << "Error getting disk space from system" << false << "error" << false;
    // Equal is not enough, the free space has to be greater. The location is remembered all the
    // same, because the check itself succeeded.
    QTest::newRow("as much as the download") << "" << size << "Space avaliable at chosen location 0.00 GB" << false
                                             << "error" << true;
    // nextafter() gives the smallest float above the size, so this row and the one before it
    // enclose the limit without a gap.
    QTest::newRow("more than the download") << "" << std::nextafter(size, 1.0f)
                                            << "Space avaliable at chosen location 0.00 GB" << true << "check" << true;
    // The real amount differs between machines, so the expected text stops before the number and
    // is compared as a beginning.
    QTest::newRow("the system's answer for a folder")
        << "" << float(NAN) << "Space avaliable at chosen location" << true << "check" << true;
}

void DownloadWizardTest::freeSpaceRule()
{
    QFETCH(QString, location);
    QFETCH(float, free);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(QString, icon);
    QFETCH(bool, stored);
    QString path = m_target->path();
    if (location == QLatin1String("missing")) {
        path += QStringLiteral("/missing");
    } else if (location == QLatin1String("file")) {
        path += QStringLiteral("/a file");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // NaN is not equal to itself, so a comparison with == would never recognise it.
    if (std::isnan(free))
        m_freeSpace = nullptr;
    else
        m_freeSpace = [free](const QString &) { return free; };
    // Puts off the repeated check of a bad location for an hour, so the text and the icon stay as
    // the check left them.
    m_timing.recheckMs = 3600 * 1000;
    QPointer<pnDownloadWizardContinue> wizard = open({"PC/Docs/a.txt", "PC/Docs/last.txt"}, path);
    // Overwrites what open() stored. Afterwards the setting shows whether a check that passed has
    // written the location back.
    PNSettings::instance()->setLastDownloadLocation(QStringLiteral("/elsewhere"));
    QTRY_VERIFY(wizard->isReady());
    // The first check ran before the backup folders were handed over; the next one follows.
    QTRY_VERIFY2(label(wizard, "spaceAvaliableValue")->text().startsWith(text),
                 qPrintable(label(wizard, "spaceAvaliableValue")->text()));
    QCOMPARE(button(wizard, "startDownloadButton")->isEnabled(), enabled);
    QCOMPARE(iconOf(wizard), icon);
    QCOMPARE(PNSettings::instance()->lastDownloadLocation(), stored ? path : QStringLiteral("/elsewhere"));
    QVERIFY(finish(wizard));
}

// Until the opener has handed over the backup folders the space waits, looking again every
// 10 ms, and Start stays off.
void DownloadWizardTest::waitsForTheBackupFolders()
{
    QPointer<pnDownloadWizardContinue> wizard = open({"PC/Docs/a.txt"}, m_target->path(), false);
    QCOMPARE(label(wizard, "spaceAvaliableValue")->text(), QStringLiteral("Waiting for database..."));
    QTRY_VERIFY(wizard->isReady());
    // Several checks prove that the wizard keeps looking. The fake offers enough space each time,
    // so only the missing folder list holds Start back.
    QTRY_VERIFY(freeSpaceCalls() >= 5);
    QVERIFY(!button(wizard, "startDownloadButton")->isEnabled());
    QCOMPARE(label(wizard, "spaceAvaliableValue")->text(), QStringLiteral("Waiting for database..."));
    wizard->setMountPointList({QStringLiteral("/home/anna/Documents")});
    QTRY_COMPARE(label(wizard, "spaceAvaliableValue")->text(),
                 QStringLiteral("Space avaliable at chosen location 10.00 GB"));
    QTRY_VERIFY(button(wizard, "startDownloadButton")->isEnabled());
    QVERIFY(finish(wizard));
}

void DownloadWizardTest::typingDisablesStartAndChecksAfterTheLastKey()
{
    // Long enough for the pauses of 150 ms below to fall well within it, so each key has to start
    // the delay again.
    m_timing.typingDelayMs = 400;
    QPointer<pnDownloadWizardContinue> wizard = open({"PC/Docs/a.txt"}, m_target->path());
    QTRY_VERIFY(button(wizard, "startDownloadButton")->isEnabled());
    auto *location = wizard->findChild<QLineEdit *>(QStringLiteral("choseLocationUri"));
    location->setFocus();
    // Moves the cursor to the end without selecting, so that the keys extend the path and do not
    // replace it.
    location->end(false);
    const int before = freeSpaceCalls();
    QTest::keyClick(location, Qt::Key_Slash);
    QVERIFY(!button(wizard, "startDownloadButton")->isEnabled());
    QCOMPARE(label(wizard, "spaceAvaliableValue")->text(), QStringLiteral("Calculating avaliable space..."));
    QCOMPARE(iconOf(wizard), QStringLiteral("none"));
    // The last key comes about 300 ms after the first. A delay counted from the first key would
    // end some 100 ms after the last one, which the check of the elapsed time below would notice.
    for (int i = 0; i < 2; ++i) {
        QTest::qWait(150);
        QTest::keyClick(location, Qt::Key_Period);
    }
    const qint64 lastKeyMs = m_clock.elapsed();
    // Exactly one more check: a check for each key would push the count past this value.
    QTRY_COMPARE_WITH_TIMEOUT(freeSpaceCalls(), before + 1, 5000);
    QCOMPARE(location->text(), m_target->path() + QStringLiteral("/.."));
    // Asks for 360 ms and not the full 400, because the timer and the clock may differ by a
    // little.
    QVERIFY2(m_freeSpaceAtMs.last() - lastKeyMs >= 360, qPrintable(QString::number(m_freeSpaceAtMs.last() - lastKeyMs)));
    QTRY_VERIFY(button(wizard, "startDownloadButton")->isEnabled());
    QCOMPARE(label(wizard, "spaceAvaliableValue")->text(), QStringLiteral("Space avaliable at chosen location 10.00 GB"));
    QVERIFY(finish(wizard));
}

void DownloadWizardTest::badLocationIsCheckedAgainWithABound_data()
{
    QTest::addColumn<int>("usableFrom"); // the check from which the fake tells free space; 0: never
    QTest::addColumn<int>("checks");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("never usable: twenty checks") << 0 << 20 << false;
    QTest::newRow("usable at the fifth check") << 5 << 5 << true;
}

void DownloadWizardTest::badLocationIsCheckedAgainWithABound()
{
    QFETCH(int, usableFrom);
    QFETCH(int, checks);
    QFETCH(bool, enabled);
    m_timing.recheckMs = 5;
    // The current check is already counted when the fake is asked, so with usableFrom 5 the fifth
    // call is the first to get 10 GB. With 0 the answer is -1 every time.
    m_freeSpace = [this, usableFrom](const QString &) {
        return usableFrom && freeSpaceCalls() >= usableFrom ? 10.0f : -1.0f;
    };
    QPointer<pnDownloadWizardContinue> wizard = open({"PC/Docs/a.txt"}, m_target->path());
    QTRY_VERIFY(wizard->isReady());
    // The count starts at 0 in init(), so it includes the checks made while the wizard was being
    // opened.
    QTRY_COMPARE(freeSpaceCalls(), checks);
    QTest::qWait(100); // twenty intervals: no more checks come
    QCOMPARE(freeSpaceCalls(), checks);
    QCOMPARE(button(wizard, "startDownloadButton")->isEnabled(), enabled);
    QVERIFY(finish(wizard));
}

void DownloadWizardTest::changeButtonAsksTheDialogSeam_data()
{
    QTest::addColumn<QString>("answer"); // "" cancelled, "other" an existing folder, "gone" a missing one
    QTest::addColumn<bool>("takesIt");
    QTest::addColumn<int>("checks");
    QTest::newRow("a folder chosen") << "other" << true << 1;
    QTest::newRow("cancelled") << "" << false << 0;
    QTest::newRow("a folder that is gone") << "gone" << false << 1;
}

void DownloadWizardTest::changeButtonAsksTheDialogSeam()
{
    QFETCH(QString, answer);
    QFETCH(bool, takesIt);
    QFETCH(int, checks);
    const QString other = m_target->path() + QStringLiteral("/other folder");
    QVERIFY(QDir().mkpath(other));
    // For a cancelled dialog no answer is queued. The missing folder is queued as a path that was
    // never created.
    if (answer == QLatin1String("other"))
        m_dialogs->folderAnswers << other;
    else if (answer == QLatin1String("gone"))
        m_dialogs->folderAnswers << m_target->path() + QStringLiteral("/gone");
    QPointer<pnDownloadWizardContinue> wizard = open({"PC/Docs/a.txt"}, m_target->path());
    // Taken after open(), so the checks made there do not count against the click.
    const int before = freeSpaceCalls();
    QTest::mouseClick(button(wizard, "choseLocationChangeButton"), Qt::LeftButton);
    QCOMPARE(m_dialogs->folderRequests.size(), 1);
    QCOMPARE(m_dialogs->folderRequests.first().title, QStringLiteral("Choose a folder to save the download in"));
    QCOMPARE(m_dialogs->folderRequests.first().startFolder, m_target->path());
    QCOMPARE(m_dialogs->folderRequests.first().parent.data(), static_cast<QWidget *>(wizard.data()));
    QCOMPARE(wizard->findChild<QLineEdit *>(QStringLiteral("choseLocationUri"))->text(),
             takesIt ? other : m_target->path());
    // Compared without waiting: the check has to happen while the click is handled. A folder that
    // is gone costs one check too, yet the text keeps the former location.
    QCOMPARE(freeSpaceCalls() - before, checks);
    QVERIFY(finish(wizard));
}

// The headline, the dots every step and the counts as the parser reports them; a failed
// preparation as its result is scripted. Pictures of preparing, ready and a bad location.
void DownloadWizardTest::textsOfEachStep()
{
    // Keeps the wizard's own animation timer out of the way, so the dots change just when the loop
    // below calls for it.
    m_timing.animationMs = 3600 * 1000;
    QPointer<pnDownloadWizardContinue> wizard = open({"PC/Docs/Letters"}, m_target->path());
    QCOMPARE(label(wizard, "statusLabelValueHeader")->text(), QStringLiteral("Preparing download"));
    QCOMPARE(label(wizard, "statusLabelValue")->text(), QStringLiteral("Waiting for server"));
    QLabel *dots = label(wizard, "dotdotlabel");
    QStringList seen;
    // Six steps make one full round: from one dot up to five, then none, then one again.
    for (int i = 0; i < 6; ++i) {
        wizard->animateStatusText();
        seen << dots->text();
    }
    QCOMPARE(seen, (QStringList{"..", "...", "....", ".....", "", "."}));
    QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("preparing")));

    // 2048 bytes are 2.00 KB, and 3 << 20 below is 3145728 bytes, 3.00 MB, so both units are
    // covered. The calls stand in for a parser that is itself stuck in the stalled listing.
    wizard->updateFromParser(5, 2048);
    QCOMPARE(label(wizard, "statusLabelValue")->text(), QStringLiteral("Processing... 5 files 2.00 KB sofar"));
    QVERIFY(dots->isHidden());
    wizard->updateFromParser(6, 3 << 20);
    QCOMPARE(label(wizard, "statusLabelValue")->text(), QStringLiteral("Processing... 6 files 3.00 MB sofar"));
    QVERIFY(!button(wizard, "startDownloadButton")->isEnabled());
    QVERIFY(finish(wizard));

    wizard = open({"PC/Docs/Letters"}, m_target->path());
    // The result is handed in directly, since the stalled listing would not produce one. The
    // parser still runs at this point and is ended by finish().
    wizard->parseCompleted(true, QStringLiteral("scripted"), 0, 0);
    QCOMPARE(label(wizard, "statusLabelValueHeader")->text(),
             QStringLiteral("%1 encountered an error").arg(wl_tovena::instance()->productName()));
    QCOMPARE(label(wizard, "statusLabelValue")->text(), QStringLiteral("Please try again later..."));
    QVERIFY(!button(wizard, "startDownloadButton")->isEnabled());
    QVERIFY(!wizard->isReady());
    QVERIFY(finish(wizard));

    wizard = open({"PC/Docs/a.txt", "PC/Docs/last.txt"}, m_target->path());
    QTRY_VERIFY(button(wizard, "startDownloadButton")->isEnabled());
    QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("ready")));
    QVERIFY(finish(wizard));

    QFile file(m_target->path() + QStringLiteral("/a file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // From here the system's own function decides, so the message comes from a real file and not
    // from a scripted number.
    m_freeSpace = nullptr;
    wizard = open({"PC/Docs/a.txt"}, file.fileName());
    QTRY_VERIFY(wizard->isReady());
    QCOMPARE(label(wizard, "spaceAvaliableValue")->text(),
             QStringLiteral("The location is not a folder. Cannot download to this location"));
    QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("bad-location")));
    QVERIFY(finish(wizard));
}

void DownloadWizardTest::committedFolder_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("intermediate"); // forceIntermediatePath's name; "-": not called
    QTest::addColumn<QString>("committed");
    QTest::newRow("as typed") << "" << "-" << "";
    QTest::newRow("one trailing /") << "/" << "-" << "";
    // In the string itself this is /sub\//, and all three closing characters are removed,
    // whichever kind of slash they are.
    QTest::newRow("several trailing / and \\") << "/sub\\//" << "-" << "/sub";
    QTest::newRow("a sub-folder for the restore") << "" << "Restored" << "/Restored";
    // The name .. would lead to the parent folder, so it is left out and the commit goes to the
    // chosen folder itself.
    QTest::newRow("a sub-folder name that would leave the folder") << "" << ".." << "";
}

void DownloadWizardTest::committedFolder()
{
    QFETCH(QString, suffix);
    QFETCH(QString, intermediate);
    QFETCH(QString, committed);
    // The location with the backslash still in its name has to exist, or Start would stay disabled
    // in that row. On a Unix file system a backslash is an ordinary character in a name.
    QVERIFY(QDir().mkpath(m_target->path() + QStringLiteral("/sub\\")));
    // Opened without preparing, so that the intermediate folder can be set before
    // prepareDownload() is called.
    QPointer<pnDownloadWizardContinue> wizard = open({"PC/Docs/a.txt"}, m_target->path() + suffix, true, false);
    if (intermediate != QLatin1String("-"))
        wizard->forceIntermediatePath(intermediate);
    wizard->prepareDownload();
    m_parserThread = wizard->parserThread();
    QTRY_VERIFY(button(wizard, "startDownloadButton")->isEnabled());
    QTest::mouseClick(button(wizard, "startDownloadButton"), Qt::LeftButton);
    // Compares the folder handed to the commit, not files on disk: the queue's tick does not run,
    // so nothing is downloaded there.
    QCOMPARE(posts().committedLines(), QStringList{wizard->queueId() + QLatin1Char(' ') + m_target->path() + committed});
    delete wizard;
}

// The moc file included after this line is needed because the class with Q_OBJECT is declared in a
// source file and not in a header.
QTEST_MAIN(DownloadWizardTest)
#include "downloadwizard.moc"
