// Worker threads at the priority the program asks for, as the kernel schedules them (read
// from /proc). Fault caught: a thread of idle priority under SCHED_IDLE, which a busy
// machine starves and which an ordinary user cannot move back to the normal policy.
#include "threads/threadpriority.h"

#include "threadscheduling.h"

#include <QCoreApplication>
#include <QtTest>

#include <sys/resource.h>

class ThreadPriorityTest : public QObject
{
    Q_OBJECT

private slots:
    void startsAtTheLowestNormalPriority_data();
    void startsAtTheLowestNormalPriority();
};

void ThreadPriorityTest::startsAtTheLowestNormalPriority_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("qtPriority");
    QTest::addColumn<int>("nice"); // -1: the starting thread's own
    QTest::newRow("idle") << int(QThread::IdlePriority) << int(QThread::LowestPriority) << 19;
    QTest::newRow("normal") << int(QThread::NormalPriority) << int(QThread::NormalPriority) << -1;
    QTest::newRow("inherited") << int(QThread::InheritPriority) << int(QThread::InheritPriority) << -1;
}

void ThreadPriorityTest::startsAtTheLowestNormalPriority()
{
    QFETCH(int, asked);
    QFETCH(int, qtPriority);
    QFETCH(int, nice);
    if (nice < 0)
        nice = ::getpriority(PRIO_PROCESS, 0);

    QThread thread;
    thread.setObjectName(QStringLiteral("prio test"));
    Platform::startThread(&thread, QThread::Priority(asked));
    // Its event loop runs: whatever its start does is done.
    QObject there;
    there.moveToThread(&thread);
    QVERIFY(QMetaObject::invokeMethod(&there, [] {}, Qt::BlockingQueuedConnection));
    const QStringList scheduling = threadScheduling(QCoreApplication::applicationPid(), thread.objectName());
    // Qt forgets the priority once the thread has ended.
    const int qtReported = thread.priority();
    thread.quit();
    QVERIFY(thread.wait(10000));

    QCOMPARE(scheduling, QStringList{QStringLiteral("SCHED_OTHER %1").arg(nice)});
    QCOMPARE(int(Platform::threadPriority(&thread)), asked);
    QCOMPARE(qtReported, qtPriority);
}

QTEST_GUILESS_MAIN(ThreadPriorityTest)
#include "threadpriority.moc"
