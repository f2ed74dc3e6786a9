// The start-up task run with tasks of our own: numbering, tasks that cannot start or fail,
// the end of the run and the tray's maintenance state; and start's refusal of an unusable
// server address.
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"

#include "../../gui/tray/pnsystemtray.h"
#include "pftptask.h"
#include "pnsettings.h"
#include "settingsfixture.h"

#include "pndao.h"
#include "plog.h"

#include <QtTest>

namespace {

// A real task whose outcome is fixed beforehand by two flags, so the controller's run can be
// driven without a server. A task that is not startable fails inside start() and never reaches
// completeLater(); its succeeds flag then has no effect.
class ScriptedTask : public PFTP::PftpTask
{
public:
    ScriptedTask(const QString &name, bool startable, bool succeeds)
        : PFTP::PftpTask(QString(), nullptr), m_name(name), m_startable(startable), m_succeeds(succeeds)
    {
    }

    bool start() override
    {
        beginRun();
        ++starts;
        if (!m_startable)
            return fail(QStringLiteral("no network"));
        if (m_succeeds)
            succeed();
        else
            fail(QStringLiteral("refused"));
        // The outcome is recorded before completion is announced. True means only that the task
        // started, so a task that fails with "refused" returns true as well.
        completeLater();
        return true;
    }
    QString name() const override { return m_name; }

    int starts = 0;

private:
    QString m_name;
    bool m_startable;
    bool m_succeeds;
};

}

// One tray serves all the cases, while each case gets its own controller, settings and dialogs
// from freshController(). The log is the main evidence: a plog::Capture made before the run
// collects the lines that are then compared.
class StartupRunTest : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<FakeDialogs> dialogs;
    std::unique_ptr<PNController> controller;

    void freshController()
    {
        // The old database object goes before the environment and the settings store are set up
        // again, and the new controller is built only after both.
        PNDAO::destroy();
        SettingsFixture::setUpEnvironment();
        SettingsFixture::freshStore();
        dialogs = std::make_shared<FakeDialogs>();
        controller = std::make_unique<PNController>();
        controller->setDialogs(dialogs);
        // An empty quit function keeps a quit by the controller from ending the test program.
        controller->setQuitFunction([] {});
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
        initTrayComponent();
    }

    void unusableServerFailsStart()
    {
        freshController();
        plog::Capture initLog;
        const Pelto::InitError initialized = controller->init();
        if (initialized.failed)
            qWarning() << initLog.lines();
        QVERIFY2(!initialized.failed, qPrintable(initialized.message));
        // The protocol is spoilt only after init() has succeeded, so the failure can come from
        // start() alone.
        PNSettings::instance()->setProtocol(QStringLiteral("not a scheme"));
        plog::Capture capture;
        const Pelto::InitError result = controller->start();
        QVERIFY(result.failed);
        QCOMPARE(result.message, QStringLiteral("error during startup. Contact support"));
        QVERIFY(capture.contains(QStringLiteral("Unable to initialize task queue. Aborting...")));
        QVERIFY(!controller->isStarted());
    }


    void runsEachTaskInTurn_data()
    {
        QTest::addColumn<QList<int>>("kinds"); // 0 succeeds, 1 fails, 2 cannot start
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("three good") << QList<int>{0, 0, 0}
                                    << QStringList{"[Start 1/3] A", "[OK] A", "[Start 2/3] B", "[OK] B",
                                                   "[Start 3/3] C", "[OK] C"};
        QTest::newRow("one cannot start") << QList<int>{0, 2, 0}
                                          << QStringList{"[Start 1/3] A", "[OK] A", "[Start 2/3] B",
                                                         "[FAIL] B : no network", "[Start 3/3] C", "[OK] C"};
        QTest::newRow("one fails") << QList<int>{1, 0}
                                   << QStringList{"[Start 1/2] A", "[FAIL] A", "[Start 2/2] B", "[OK] B"};
        // Log lines that are not listed here are ignored by the comparison, so this row makes no
        // claim about "[Start" lines.
        QTest::newRow("all cannot start") << QList<int>{2, 2}
                                          << QStringList{"[FAIL] A : no network", "[FAIL] B : no network"};
        // With no task to complete, the run must still reach its end.
        QTest::newRow("empty list") << QList<int>{} << QStringList{};
    }

    void runsEachTaskInTurn()
    {
        QFETCH(QList<int>, kinds);
        QFETCH(QStringList, expected);
        freshController();
        plog::Capture capture;
        const QStringList names{"A", "B", "C"};
        // The factory holds references to this function's locals, so it may be called only while
        // the case runs.
        controller->setStartupTaskFactory([&] {
            QList<PFTP::PftpTask *> tasks;
            // Kind 0 becomes startable and succeeding, 1 startable but failing, 2 not startable.
            // There are three names, so a row can hold at most three kinds.
            for (int i = 0; i < kinds.size(); ++i)
                tasks.append(new ScriptedTask(names.at(i), kinds.at(i) != 2, kinds.at(i) == 0));
            return tasks;
        });
        // The tray outlives the rows, so its state is reset here and an earlier row cannot
        // influence the check after the run.
        trayInstance()->stoppedMaintenance();
        controller->pushTasks();
        QTRY_VERIFY(controller->isStartupCompleted());
        QStringList seen;
        for (const QString &line : capture.lines()) {
            for (const QString &want : expected) {
                // Wanted texts are added at their first appearance, in log order, so the
                // comparison checks order as well as presence. If "[Start 2/3] B" came before
                // "[OK] A", seen would hold them swapped and differ from expected.
                if (line.contains(want) && !seen.contains(want))
                    seen.append(want);
            }
        }
        QCOMPARE(seen, expected);
        QVERIFY(capture.contains(QStringLiteral("Completed Startup")));
        // The tray leaves maintenance even though no re-upload task ran.
        QVERIFY(!trayInstance()->isInMaintenance());
        // Later pushes do nothing: the run ends once.
        capture.clear();
        controller->pushTasks();
        QVERIFY(!capture.contains(QStringLiteral("Completed Startup")));
    }

    void orderOfStartLines()
    {
        freshController();
        plog::Capture capture;
        controller->setStartupTaskFactory([] {
            return QList<PFTP::PftpTask *>{new ScriptedTask("A", true, true), new ScriptedTask("B", true, true)};
        });
        controller->pushTasks();
        QTRY_VERIFY(controller->isStartupCompleted());
        const QStringList lines = capture.lines();
        // -1 means not found. Requiring okA >= 0 and startB > okA covers both: with okA at 3, a
        // missing B stays at -1 and fails.
        int okA = -1, startB = -1;
        for (int i = 0; i < lines.size(); ++i) {
            if (lines.at(i).contains("[OK] A"))
                okA = i;
            if (lines.at(i).contains("[Start 2/2] B"))
                startB = i;
        }
        // One task at a time: B starts only after A has completed.
        QVERIFY(okA >= 0 && startB > okA);
    }

};

QTEST_MAIN(StartupRunTest)
#include "startuprun.moc"
