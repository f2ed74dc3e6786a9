// The upload-error window against the real relays: the upload queue manager on an engine
// thread holds the errors of its folders, the backup database's relay signals carry the
// window's requests there and the answers back. What the window lists, which list it takes,
// what Retry clears and which folders it asks to scan again, and when it goes.
#include "showerrorlistgui.h"

#include "perrorcounter.h"
#include "pmanagedmountpoint.h"
#include "pndao.h"
#include "thequeue.h"

#include "appstatefixture.h"
#include "dbfixture.h"
#include "screenshot.h"
#include "settingsfixture.h"
#include "threadcall.h"

#include "plog.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

using ErrorList = QList<QPair<Pn::UploadError, QString>>;

QStringList linesOf(showErrorListGui *window)
{
    QStringList lines;
    auto *view = window->findChild<QListView *>(QStringLiteral("listView"));
    if (!view || !view->model())
        return lines;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        lines << view->model()->index(row, 0).data().toString();
    return lines;
}

QString labelOf(showErrorListGui *window)
{
    auto *label = window->findChild<QLabel *>(QStringLiteral("label"));
    return label ? label->text() : QStringLiteral("(no label)");
}

QPushButton *retryOf(showErrorListGui *window)
{
    return window->findChild<QPushButton *>(QStringLiteral("pushButton"));
}

}

class ErrorWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void listOfAFolder_data();
    void listOfAFolder();
    void onlyTheFirstListAfterTheRequestIsTaken();
    void retryClearsTheErrorsAndScansTheFoldersOfFilesStillThere();
    void anotherFoldersAnswerLeavesTheWindowOpen();
    void closingEarlyDeletesTheWindow();

private:
    // A backup folder (its pnt_mpl row, and the manager's master once the database announced it).
    qint64 addFolder(const QString &name);
    // An error of the folder, booked as the manager books an upload result.
    bool addError(qint64 folder, Pn::UploadError kind, const QString &path, qint64 bytes = 10);
    QString folderPath(const QString &name) const { return m_db->dataFolder() + QStringLiteral("/") + name; }
    bool writeFile(const QString &path) const;
    // The window, shown, once its list arrived (or its loading is answered by the manager).
    showErrorListGui *openWindow(const QString &name, qint64 id);

    std::unique_ptr<dbtest::Fixture> m_db;
    QThread m_engine;
    TheQueue *m_queue = nullptr;
    qint64 m_data = 0;
    qint64 m_empty = 0;
    QList<QPointer<showErrorListGui>> m_windows;
};

void ErrorWindowTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY(testApplicationState());
    plog::setLevel(plog::Level::Trace);
    m_engine.setObjectName(QStringLiteral("Engine"));
    m_engine.start();
}

void ErrorWindowTest::cleanupTestCase()
{
    m_engine.quit();
    m_engine.wait();
}

void ErrorWindowTest::init()
{
    m_db = std::make_unique<dbtest::Fixture>();
    QVERIFY(PNDAO::init());
    // As the program has them: the database object and the manager on the engine thread.
    PNDAO::instance()->moveToThread(&m_engine);
    m_queue = new TheQueue;
    m_queue->moveToThread(&m_engine);
    QVERIFY(QMetaObject::invokeMethod(m_queue, "init", Qt::BlockingQueuedConnection));
    m_data = addFolder(QStringLiteral("Data"));
    m_empty = addFolder(QStringLiteral("Empty"));
    QVERIFY(m_data > 0 && m_empty > 0);
}

void ErrorWindowTest::cleanup()
{
    for (const QPointer<showErrorListGui> &window : qAsConst(m_windows))
        delete window.data();
    m_windows.clear();
    callOnThreadOf(m_queue, [this] { delete m_queue; });
    m_queue = nullptr;
    PNDAO *dao = PNDAO::instance();
    QThread *here = QThread::currentThread();
    callOnThreadOf(dao, [dao, here] { dao->moveToThread(here); });
    m_db.reset();
}

qint64 ErrorWindowTest::addFolder(const QString &name)
{
    QDir().mkpath(folderPath(name));
    PNMPL row(name, folderPath(name), QStringLiteral("My PC"));
    if (!PNDAO::insertMountpoint(row))
        return -1;
    const qint64 id = row.id();
    if (!QTest::qWaitFor([&] { return callOnThreadOf(m_queue, [&] { return m_queue->master(id) != nullptr; }); }))
        return -1;
    return id;
}

bool ErrorWindowTest::addError(qint64 folder, Pn::UploadError kind, const QString &path, qint64 bytes)
{
    return callOnThreadOf(m_queue, [&] {
        PManagedMountpoint *master = m_queue->master(folder);
        if (!master || !m_queue->errorCounter()->addError(kind, path, bytes, folder))
            return false;
        master->addError(kind, bytes);
        return true;
    });
}

bool ErrorWindowTest::writeFile(const QString &path) const
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

showErrorListGui *ErrorWindowTest::openWindow(const QString &name, qint64 id)
{
    auto *window = new showErrorListGui(name, id);
    m_windows << window;
    window->show();
    return window;
}

void ErrorWindowTest::listOfAFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("label");
    // %1 the folder Data; the manager lists a folder's errors newest first.
    QTest::newRow("two errors") << "Data"
                                << QStringList{"Capacity Error :: %1/sub/big.iso", "Missing file Error :: %1/gone.txt"}
                                << "Errors loaded...";
    QTest::newRow("a folder without errors") << "Empty" << QStringList() << "Errors loaded...";
    QTest::newRow("a folder the manager does not know") << "Unknown" << QStringList() << "Loading errors....";
}

// Faults caught: a line without the kind's text or its " :: ", errors of another folder, a
// list lost because the answer came before the window listened, a folder without errors that
// never leaves its loading text, and an unknown folder shown as one without errors.
void ErrorWindowTest::listOfAFolder()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, lines);
    QFETCH(QString, label);
    const QString data = folderPath(QStringLiteral("Data"));
    QVERIFY(addError(m_data, Pn::MissingFileError, data + QStringLiteral("/gone.txt")));
    QVERIFY(addError(m_data, Pn::CapacityError, data + QStringLiteral("/sub/big.iso"), 4096));

    const qint64 id = folder == QLatin1String("Data") ? m_data : folder == QLatin1String("Empty") ? m_empty : 999;
    plog::Capture log;
    showErrorListGui *window = openWindow(folder, id);
    QCOMPARE(window->windowTitle(), QStringLiteral("Errors"));
    QCOMPARE(retryOf(window)->text(), QStringLiteral("Retry"));
    if (id == 999) {
        QTRY_VERIFY(log.contains(QStringLiteral("Could not ErrorListRequest since mountpoint does not exist 999")));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(labelOf(window), label);
        QVERIFY(saveScreenshot(window, QStringLiteral("loading")));
        return;
    }
    QTRY_COMPARE(labelOf(window), label);
    for (QString &line : lines)
        line = line.arg(data);
    QCOMPARE(linesOf(window), lines);
    if (!lines.isEmpty())
        QVERIFY(saveScreenshot(window, QStringLiteral("loaded")));
}

// Fault caught: a window that takes every list the manager sends, so that another window's
// request replaces its lines.
void ErrorWindowTest::onlyTheFirstListAfterTheRequestIsTaken()
{
    const QString path = folderPath(QStringLiteral("Data")) + QStringLiteral("/a.txt");
    QVERIFY(addError(m_data, Pn::CapacityError, path));
    showErrorListGui *data = openWindow(QStringLiteral("Data"), m_data);
    QTRY_COMPARE(linesOf(data), QStringList{QStringLiteral("Capacity Error :: ") + path});
    showErrorListGui *empty = openWindow(QStringLiteral("Empty"), m_empty);
    QTRY_COMPARE(labelOf(empty), QStringLiteral("Errors loaded..."));
    QCOMPARE(linesOf(empty), QStringList());
    QCOMPARE(linesOf(data), QStringList{QStringLiteral("Capacity Error :: ") + path});
}

// Faults caught: errors left in the manager's list or in the folder's counts, a scan asked
// for a file that is gone, one request per folder where one per file is wanted, a window that
// stays or is never deleted.
void ErrorWindowTest::retryClearsTheErrorsAndScansTheFoldersOfFilesStillThere()
{
    const QString data = folderPath(QStringLiteral("Data"));
    const QString one = data + QStringLiteral("/sub dir/one.txt");
    const QString two = data + QStringLiteral("/sub dir/two.txt");
    const QString gone = data + QStringLiteral("/gone.txt");
    QVERIFY(writeFile(one) && writeFile(two));
    QVERIFY(addError(m_data, Pn::CapacityError, one));
    QVERIFY(addError(m_data, Pn::OtherError, two));
    QVERIFY(addError(m_data, Pn::MissingFileError, gone));
    QCOMPARE(callOnThreadOf(m_queue, [this] { return m_queue->master(m_data)->errorCount(); }), qint64(3));

    QPointer<showErrorListGui> window = openWindow(QStringLiteral("Data"), m_data);
    QTRY_COMPARE(linesOf(window).size(), 3);
    QSignalSpy scans(window.data(), &showErrorListGui::pathsToCheck);
    QTest::mouseClick(retryOf(window), Qt::LeftButton);
    QTRY_VERIFY(!window);
    QCOMPARE(scans.count(), 2);
    QCOMPARE(scans.at(0).first().toString(), data + QStringLiteral("/sub dir"));
    QCOMPARE(scans.at(1).first().toString(), data + QStringLiteral("/sub dir"));
    QCOMPARE(callOnThreadOf(m_queue, [this] { return m_queue->errorCounter()->errorList(m_data).size(); }), 0);
    QCOMPARE(callOnThreadOf(m_queue, [this] { return m_queue->master(m_data)->errorCount(); }), qint64(0));
}

// Fault caught (the reset answer names its folder): another folder's reset closing a window
// that waits for its own, and asking for scans of its files.
void ErrorWindowTest::anotherFoldersAnswerLeavesTheWindowOpen()
{
    const QString kept = folderPath(QStringLiteral("Data")) + QStringLiteral("/kept.txt");
    QVERIFY(writeFile(kept));
    QVERIFY(addError(m_data, Pn::CapacityError, kept));
    // The manager does not know this folder: its Retry is never answered.
    plog::Capture log;
    QPointer<showErrorListGui> waiting = openWindow(QStringLiteral("Gone"), 999);
    QSignalSpy waitingScans(waiting.data(), &showErrorListGui::pathsToCheck);
    QTest::mouseClick(retryOf(waiting), Qt::LeftButton);
    QTRY_VERIFY(log.contains(QStringLiteral("Could not clear error since mountpoint does not exist 999")));

    QPointer<showErrorListGui> data = openWindow(QStringLiteral("Data"), m_data);
    QTRY_COMPARE(linesOf(data).size(), 1);
    QSignalSpy dataScans(data.data(), &showErrorListGui::pathsToCheck);
    QTest::mouseClick(retryOf(data), Qt::LeftButton);
    QTRY_VERIFY(!data);
    QCOMPARE(dataScans.count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(waiting);
    QVERIFY(waiting->isVisible());
    QCOMPARE(waitingScans.count(), 0);
}

// Fault caught: a window closed by its frame that stays in memory.
void ErrorWindowTest::closingEarlyDeletesTheWindow()
{
    QPointer<showErrorListGui> window = openWindow(QStringLiteral("Data"), m_data);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->close();
    QTRY_VERIFY(!window);
}

QTEST_MAIN(ErrorWindowTest)
#include "errorwindow.moc"
