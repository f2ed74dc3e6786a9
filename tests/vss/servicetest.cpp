// The program PeltoVSS from the outside: run with its debug options ("-e -e -p PORT") and its
// service command line, talked to by python3-zmq peers that hold the link keys (or not), and
// judged by its answers on the wire, its log file and the files it copies.
#include "testtmp.h"
#include "vsspeer.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Upper limit in milliseconds for what must happen: a start, an exit, a log line, an answer. The
// waits return as soon as the event comes, so a large value costs time only when a test fails.
constexpr int kWaitMs = 15000;
// How long a peer listens before it takes silence for no answer.
constexpr int kSilenceMs = 400;

// Converted to QString because QCOMPARE wants both sides of one type and the peer's replies are
// QStrings.
QString probeAnswer()
{
    return QString::fromLatin1(VssLink::kProbeAnswer);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // The size is compared so that a short write counts as a failure. The file is closed when it
    // goes out of scope, so its content is there for the program to read once this returns.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// One run of the program with a log folder and a runtime folder of its own.
class VssProcess
{
public:
    explicit VssProcess(const QString &configHome)
    {
        static int counter = 0;
        // The counter gives each instance its own folder, such as "service 1/all users". The
        // blanks are part of the test: the log path has to work with them.
        m_allUsers = testTempRoot() + QStringLiteral("/service %1/all users").arg(++counter);
        // A log left by an earlier run would satisfy the waits below before the new process has
        // written a line.
        QDir(m_allUsers).removeRecursively();
        QDir().mkpath(m_allUsers);
        m_environment = QProcessEnvironment::systemEnvironment();
        // The config home is shared by the instances and the peer, since the link keys lie under
        // it. The runtime and log folders belong to one instance.
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_environment.insert(QStringLiteral("ALLUSERSPROFILE"), m_allUsers);
        // Keeps a value set in the tester's own shell from reaching the program.
        m_environment.remove(QStringLiteral("SYSROOT"));
        m_process.setProcessEnvironment(m_environment);
        // The program's output goes straight to the test's own output and can't be read back, so
        // tests judge a started process by its log. The output of a service command is captured
        // separately in command().
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    ~VssProcess()
    {
        // A test that fails returns early from its slot, so a program still running is ended here.
        // It is killed outright and gets no chance to log a stop.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    bool start(const QStringList &arguments)
    {
        m_process.start(QStringLiteral(PELTO_VSS_PROGRAM), arguments);
        // True means that the process exists, not that it listens or has written its log. Callers
        // wait for a log line before they rely on more.
        return m_process.waitForStarted(kWaitMs);
    }
    // Starts with the debug port and waits until the server listens; the port it took.
    int startListening(int port)
    {
        if (!start({QStringLiteral("-e"), QStringLiteral("-e"), QStringLiteral("-p"), QString::number(port)}))
            return 0;
        // The result may differ from the port asked for, because the program moves on to the next
        // one when a port is taken. Callers have to connect to the returned port.
        return waitForListening(1);
    }
    // Waits for the n-th "Listening on" line; its port, 0 when none comes.
    int waitForListening(int nth)
    {
        // Reads the whole log anew on each pass, so lines from before the call count too. After a
        // pause and a resume the log holds two such lines, and nth = 2 picks the port of the
        // second. "Server : Listening on 44570" yields 44570.
        QStringList listening;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kWaitMs) {
            listening = messages().filter(QRegularExpression(QStringLiteral("^Server : Listening on \\d+$")));
            if (listening.size() >= nth)
                return listening.at(nth - 1).section(QLatin1Char(' '), -1).toInt();
            QTest::qWait(20);
        }
        qWarning("not listening: %s", qPrintable(messages().join(QLatin1Char('\n'))));
        return 0;
    }

    QString logPath() const { return m_allUsers + QStringLiteral("/Pelto/VssRequester.log"); }
    // The messages behind date and " : " of each log line, prefix included.
    QStringList messages() const
    {
        QFile file(logPath());
        // No log yet gives an empty list, so a wait that starts before the program has created the
        // file just goes on polling.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList list;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            list << line.mid(line.indexOf(QLatin1String(" : ")) + 3);
        return list;
    }
    // Compares whole messages, not parts of them, and also accepts one logged before the call. On
    // the shared log a message therefore needs something unique in it, such as a client name, to
    // prove that this test caused it.
    bool waitForMessage(const QString &message)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kWaitMs) {
            if (messages().contains(message))
                return true;
            QTest::qWait(20);
        }
        qWarning("no log line \"%s\" in:\n%s", qPrintable(message), qPrintable(messages().join(QLatin1Char('\n'))));
        return false;
    }
    // The exit code, or -1 when the program is still running after the wait.
    int waitForExit()
    {
        // Call this before the event loop has had a chance to notice the exit: waitForFinished()
        // also returns false for a process already known to have ended, which would read as -1. A
        // crash or a kill gives -2, so it can't pass for an exit code the program chose.
        if (!m_process.waitForFinished(kWaitMs))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }
    // Only for a running process. Otherwise processId() is 0, and kill() with 0 signals the whole
    // process group, the test included.
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    // Runs the program once more in the same environment (a command of the service line).
    int command(const QStringList &arguments, QString *output = nullptr) const
    {
        // A second process of its own, so m_process and its state stay untouched. The shared
        // environment, with the same runtime folder, is what ties the command to this instance and
        // not to another one running at the time.
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(QStringLiteral(PELTO_VSS_PROGRAM), arguments);
        if (!process.waitForFinished(kWaitMs))
            return -1;
        // Both channels are joined, standard output first, so a test need not know on which one
        // the program prints a message.
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
        return process.exitCode();
    }

private:
    // Members are destroyed in reverse order: m_process goes first and this folder, which is
    // deleted with its object, goes last. Keep it declared ahead of m_process.
    QTemporaryDir m_runtime;
    QString m_allUsers;
    QProcessEnvironment m_environment;
    QProcess m_process;
};

}

// Tests that only talk to the service share one process and one peer. Those that need special
// arguments, or that pause or stop the service, start a VssProcess of their own so that the shared
// one keeps serving the rest. Qt Test runs the slots in the order of their declaration.
class ServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void bindsTheFirstFreePortAfterTwoHeldOnes();
    void probeIsAnsweredWhileWorkRunsAndWorkRunsInArrivalOrder();
    void malformedBodiesAreNeverAnswered_data();
    void malformedBodiesAreNeverAnswered();
    void emptyFileListIsNoFilesToCopy();
    void twoClientsInOneTickGetTheirOwnAnswers();
    void peerWithoutTheKeysGetsNothing_data();
    void peerWithoutTheKeysGetsNothing();
    void startPortAtTheEndGetsOneBindAttempt();

    void trailingPortOptionIsIgnored();
    void testCopy_data();
    void testCopy();
    void pauseSilencesTheServiceAndResumeBringsItBack();
    void stopsOnTheStopCommandAndOnSigterm_data();
    void stopsOnTheStopCommandAndOnSigterm();
    void installWritesAUserUnitAndUninstallRemovesIt();

private:
    QString freshFolder(const QString &name);

    QString m_root;
    QString m_configHome;
    QString m_keys;
    // One peer for the whole run. It holds many sockets, each addressed by the id given to open().
    VssTest::PeerClient m_peer;
    std::unique_ptr<VssProcess> m_shared;
    // The port the shared process really took, which need not be the one it was started with.
    int m_sharedPort = 0;
    // Numbers the socket ids "s1", "s2" and so on. Increment it for each new socket: the ids also
    // serve as client names in the shared log, and a reused one would match lines of an earlier
    // test.
    int m_sockets = 0;
};

void ServiceTest::initTestCase()
{
    m_root = testTempRoot();
    // Has to come before any VssProcess is made, as their log folders lie under the same root.
    QDir(m_root).removeRecursively();
    m_configHome = m_root + QStringLiteral("/home/.config");
    m_keys = m_configHome + QStringLiteral("/Pelto/vss-link");
    QString error;
    // The keys must exist before either end starts, so that the peer and the program load the same
    // ones from this file.
    QVERIFY2(VssLink::loadOrCreateKeys(m_keys, &error), qPrintable(error));
    QVERIFY(m_peer.start(m_keys));

    VssTest::PortRun ports;
    // Reserving finds a free port, and releasing it lets the program bind it. Should another
    // process take it in between, the program moves on and startListening() reports the port it
    // got.
    QVERIFY(ports.reserve(1));
    ports.release(0);
    m_shared = std::make_unique<VssProcess>(m_configHome);
    m_sharedPort = m_shared->startListening(ports.port(0));
    QVERIFY(m_sharedPort > 0);
}

void ServiceTest::cleanupTestCase()
{
    // Runs the destructor of VssProcess, which kills the program and waits for its end.
    m_shared.reset();
}

QString ServiceTest::freshFolder(const QString &name)
{
    // One counter for all names, so two calls never share a folder, even with the same name. The
    // blank before the number also puts paths with blanks into the requests.
    static int counter = 0;
    const QString path = m_root + QStringLiteral("/%1 %2").arg(name).arg(++counter);
    QDir().mkpath(path);
    return path;
}

void ServiceTest::bindsTheFirstFreePortAfterTwoHeldOnes()
{
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(3));
    // The first two ports stay held by the test and the third is free, so the program has to fail
    // twice before it can bind.
    ports.release(2);
    VssProcess service(m_configHome);
    QCOMPARE(service.startListening(ports.port(0)), ports.port(2));
    const QStringList log = service.messages();
    // The shell drops its own "-e": the application sees the second one.
    QCOMPARE(log.filter(QStringLiteral("ARGS")),
             (QStringList{QStringLiteral("Core : ARGS i=0 ") + QStringLiteral(PELTO_VSS_PROGRAM),
                          QStringLiteral("Core : ARGS i=1 -e"), QStringLiteral("Core : ARGS i=2 -p"),
                          QStringLiteral("Core : ARGS i=3 %1").arg(ports.port(0))}));
    // The lines must stand in the log in just this order with nothing between them, as they are
    // compared as one slice from the first line on. A new log line in the retry loop has to be
    // added here too.
    const QStringList expected = {
        QStringLiteral("Core : Using debug port %1").arg(ports.port(0)),
        QStringLiteral("Server : Connecting on %1").arg(ports.port(0)),
        QStringLiteral("Core : Exception : Address already in use"),
        QStringLiteral("Server : Exception caught. Retrying"),
        QStringLiteral("Server : Connecting on %1").arg(ports.port(1)),
        QStringLiteral("Core : Exception : Address already in use"),
        QStringLiteral("Server : Exception caught. Retrying"),
        QStringLiteral("Server : Connecting on %1").arg(ports.port(2)),
        QStringLiteral("Server : Listening on %1").arg(ports.port(2)),
    };
    QCOMPARE(log.mid(log.indexOf(expected.first()), expected.size()), expected);
    const QString id = QStringLiteral("s%1").arg(++m_sockets);
    // The log shows only that the program thinks it listens. The probe shows that the link works
    // on that port.
    QVERIFY(m_peer.open(id, ports.port(2), QStringLiteral("probe")));
    QVERIFY(m_peer.probe(id));
    QCOMPARE(m_peer.reply(id, kWaitMs), probeAnswer());
}

void ServiceTest::probeIsAnsweredWhileWorkRunsAndWorkRunsInArrivalOrder()
{
    const QString files = freshFolder(QStringLiteral("order files"));
    const QString firstCopies = freshFolder(QStringLiteral("order copies a"));
    const QString secondCopies = freshFolder(QStringLiteral("order copies b"));
    const QString locked = files + QStringLiteral("/locked.db");
    const QString plain = files + QStringLiteral("/plain.txt");
    QVERIFY(writeFile(locked, QByteArray(1 << 20, 'L')));
    QVERIFY(writeFile(plain, "plain"));
    // Opening the locked file blocks until the peer lets go of its lease: the first request
    // runs for as long as the test wants.
    QVERIFY(m_peer.lease(locked));
    // A socket for each request, so that each answer can be waited for, or found missing, on its
    // own.
    const QStringList ids = {QStringLiteral("order-a"), QStringLiteral("order-b"), QStringLiteral("order-c"),
                             QStringLiteral("order-p")};
    for (const QString &id : ids)
        QVERIFY(m_peer.open(id, m_sharedPort, id));
    const QString nameA = VssTest::clientName("order-a");
    const QString nameB = VssTest::clientName("order-b");

    QVERIFY(m_peer.sendWork(ids[0], firstCopies, {locked}));
    // The second request may go out only when the first is known to be running. Messages sent on
    // separate sockets have no fixed order of arrival, so without this wait the roles of the two
    // could swap.
    QVERIFY(m_shared->waitForMessage(QStringLiteral("Server : Starting work from ") + nameA));
    QVERIFY(m_peer.sendWork(ids[1], secondCopies, {plain}));
    QVERIFY(m_shared->waitForMessage(QStringLiteral("Server : Delaying work from ") + nameB));
    // A request that fails validation is answered at once, past the two.
    QVERIFY(m_peer.sendWork(ids[2], files + QStringLiteral("/no such folder"), {plain}));
    QCOMPARE(m_peer.reply(ids[2], kWaitMs), QStringLiteral("MSG_HELLOWORK_RESPONSE_INVALID_COPYLOCATION"));
    double probeMs = 0;
    QVERIFY(m_peer.probe(ids[3]));
    QCOMPARE(m_peer.reply(ids[3], kWaitMs, &probeMs), probeAnswer());
    qInfo("probe answered in %.1f ms while a request runs", probeMs);
    // Far below the 15000 ms wait, so an answer that came only after the running request would not
    // slip through as merely slow.
    QVERIFY2(probeMs < 1000, "the probe waited for the running request");
    // Both work requests are still open here, which proves that the refusal and the probe answer
    // above came while the first one was running.
    QCOMPARE(m_peer.reply(ids[0], kSilenceMs), QString());
    QCOMPARE(m_peer.reply(ids[1], kSilenceMs), QString());

    QVERIFY(m_peer.release(locked));
    QCOMPARE(m_peer.reply(ids[0], kWaitMs), QStringLiteral("MSG_HELLOWORK_RESPONSE_SUCCESS"));
    QCOMPARE(m_peer.reply(ids[1], kWaitMs), QStringLiteral("MSG_HELLOWORK_RESPONSE_SUCCESS"));
    // The line follows the answer out.
    QVERIFY(m_shared->waitForMessage(QStringLiteral("Server : Send work response to ") + nameB));
    // One snapshot for all three positions, taken once the last of the lines is known to be there.
    const QStringList log = m_shared->messages();
    const int firstAnswer = log.indexOf(QStringLiteral("Server : Send work response to ") + nameA);
    const int secondStart = log.indexOf(QStringLiteral("Server : Starting delayed work request from ") + nameB);
    const int secondAnswer = log.indexOf(QStringLiteral("Server : Send work response to ") + nameB);
    // A missing line has index -1. The check of the first against 0 and the strict order after it
    // make any -1 fail.
    QVERIFY(firstAnswer >= 0 && firstAnswer < secondStart && secondStart < secondAnswer);
    QVERIFY(VssTest::isFaithfulCopy(locked, firstCopies + QStringLiteral("/locked.db")));
    QVERIFY(VssTest::isFaithfulCopy(plain, secondCopies + QStringLiteral("/plain.txt")));
}

void ServiceTest::malformedBodiesAreNeverAnswered_data()
{
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("logged");
    const QString work = QString::fromLatin1(VssLink::kWorkWord);
    // A string of one NUL character. With it the body of the second row has four parts between the
    // question marks: the wrong word, /tmp, /etc/hostname and the NUL.
    const QString terminator(QChar(0));
    QTest::newRow("two parts") << QStringList{QStringLiteral("copy?this")}
                               << QStringLiteral("Server : Received malformed outer packet from ");
    QTest::newRow("wrong first part") << QStringList{QStringLiteral("NOT_THE_WORK_WORD?/tmp?/etc/hostname?") + terminator}
                                      << QStringLiteral("Server : Received malformed inner packet from ");
    // An empty second column means that the test makes no check of the log for this row.
    QTest::newRow("one part, not the probe") << QStringList{QStringLiteral("hello")} << QString();
    QTest::newRow("the work word alone") << QStringList{work} << QString();
}

void ServiceTest::malformedBodiesAreNeverAnswered()
{
    QFETCH(QStringList, frames);
    QFETCH(QString, logged);
    const QString id = QStringLiteral("s%1").arg(++m_sockets);
    QVERIFY(m_peer.open(id, m_sharedPort, id));
    QVERIFY(m_peer.sendRequest(id, frames));
    // Silence comes first, then the log line. The line proves that the body did arrive and was
    // dropped, and not that it was merely lost on the way.
    QCOMPARE(m_peer.reply(id, kSilenceMs), QString());
    if (!logged.isEmpty())
        QVERIFY(m_shared->waitForMessage(logged + VssTest::clientName(id.toLatin1())));
    // The same client is still served.
    QVERIFY(m_peer.probe(id));
    QCOMPARE(m_peer.reply(id, kWaitMs), probeAnswer());
}

void ServiceTest::emptyFileListIsNoFilesToCopy()
{
    const QString id = QStringLiteral("s%1").arg(++m_sockets);
    QVERIFY(m_peer.open(id, m_sharedPort, id));
    // The target folder exists, so the answer can't stem from a bad copy location and has to come
    // from the empty list.
    QVERIFY(m_peer.sendWork(id, freshFolder(QStringLiteral("empty list")), {}));
    QCOMPARE(m_peer.reply(id, kWaitMs), QStringLiteral("MSG_HELLOWORK_RESPONSE_NOFILESTOCOPY"));
}

void ServiceTest::twoClientsInOneTickGetTheirOwnAnswers()
{
    const QString files = freshFolder(QStringLiteral("two clients"));
    QVERIFY(writeFile(files + QStringLiteral("/one.txt"), "1"));
    const QString first = QStringLiteral("s%1").arg(++m_sockets);
    const QString second = QStringLiteral("s%1").arg(++m_sockets);
    QVERIFY(m_peer.open(first, m_sharedPort, first));
    QVERIFY(m_peer.open(second, m_sharedPort, second));
    // The missing target folder makes this request fail validation, so it is answered without a
    // copy. Both requests go out back to back, and the answers are read in reverse order: swapped
    // ones would fail both comparisons.
    QVERIFY(m_peer.sendWork(first, files + QStringLiteral("/missing"), {files + QStringLiteral("/one.txt")}));
    QVERIFY(m_peer.probe(second));
    QCOMPARE(m_peer.reply(second, kWaitMs), probeAnswer());
    QCOMPARE(m_peer.reply(first, kWaitMs), QStringLiteral("MSG_HELLOWORK_RESPONSE_INVALID_COPYLOCATION"));
}

void ServiceTest::peerWithoutTheKeysGetsNothing_data()
{
    QTest::addColumn<QString>("auth");
    // True where the log must show the refusal. For a false row the log line is not checked either
    // way.
    QTest::addColumn<bool>("refusalLogged");
    QTest::newRow("a key pair of its own") << QStringLiteral("own") << true;
    QTest::newRow("no encryption") << QStringLiteral("none") << false;
}

void ServiceTest::peerWithoutTheKeysGetsNothing()
{
    QFETCH(QString, auth);
    QFETCH(bool, refusalLogged);
    const QString id = QStringLiteral("s%1").arg(++m_sockets);
    // Opening succeeds even for a peer that will be refused, since ZeroMQ connects in the
    // background. The refusal shows only as silence.
    QVERIFY(m_peer.open(id, m_sharedPort, id, auth));
    QVERIFY(m_peer.probe(id));
    QCOMPARE(m_peer.reply(id, kSilenceMs), QString());
    if (refusalLogged)
        QVERIFY(m_shared->waitForMessage(QStringLiteral("Server : Refused a peer without the link keys from 127.0.0.1")));
    // The silence alone could also mean a lost answer. Without a ping line under this client's
    // name, the probe did not get as far as the code that serves it.
    QVERIFY(!m_shared->messages().contains(QStringLiteral("Server : Got Ping from ") + VssTest::clientName(id.toLatin1())));
}

void ServiceTest::startPortAtTheEndGetsOneBindAttempt()
{
    // Held here, or by someone else: either way the one port cannot be bound.
    QTcpServer holder;
    holder.listen(QHostAddress::LocalHost, quint16(VssLink::kEndPort));
    VssProcess service(m_configHome);
    // Uses start() and not startListening(), which would wait its full time for a line that can't
    // come.
    QVERIFY(service.start({QStringLiteral("-e"), QStringLiteral("-e"), QStringLiteral("-p"),
                           QString::number(VssLink::kEndPort)}));
    // The start port is the end port, so the range in the message is a single port. The number is
    // written out here and has to change along with kEndPort.
    QVERIFY(service.waitForMessage(QStringLiteral("Server : ZmqServer::Error - Could not initialize ZeroMQ on ports "
                                                  "44586 to 44586. Aborting.")));
    // Counted after the abort message, when the attempts are over.
    QCOMPARE(service.messages().filter(QStringLiteral("Connecting on")).size(), 1);
    // The process runs on without a link.
    QTest::qWait(kSilenceMs);
    QVERIFY(service.isRunning());
}

void ServiceTest::trailingPortOptionIsIgnored()
{
    VssProcess service(m_configHome);
    QVERIFY(service.start({QStringLiteral("-e"), QStringLiteral("-e"), QStringLiteral("-p")}));
    // Waits for the attempt and not for "Listening on", as the default start port may be taken on
    // the machine running the test. The debug port line would come before this one, so its absence
    // can be checked right after.
    QVERIFY(service.waitForMessage(QStringLiteral("Server : Connecting on 44566")));
    QVERIFY(service.messages().filter(QStringLiteral("Using debug port")).isEmpty());
    service.signal(SIGTERM);
    QCOMPARE(service.waitForExit(), 0);
}

void ServiceTest::testCopy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("logged");
    // The text must match the program's log letter for letter, trailing blank included. The rows
    // that end in a blank get the checksum or the path appended in testCopy(), because these are
    // known only there.
    QTest::newRow("copies") << "copy" << 0 << "Server : TEST : SUCESS ";
    QTest::newRow("no location") << "nolocation" << 1
                                 << "Core : TEST : Cannot run tests without specifying both a file to copy and a "
                                    "location to copy too";
    QTest::newRow("missing file") << "nofile" << 1 << "Server : TEST : File to copy does not exist... ";
    QTest::newRow("missing location") << "missinglocation" << 1 << "Server : TEST : Copy path does not exist... ";
}

void ServiceTest::testCopy()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, logged);
    const QString files = freshFolder(QStringLiteral("test copy files"));
    const QString copies = freshFolder(QStringLiteral("test copy target"));
    QString file = files + QStringLiteral("/to copy.bin");
    QByteArray content;
    // The digits of 0 to 4999 in a row: 10 + 180 + 2700 + 16000 = 18890 bytes of varied content.
    for (int i = 0; i < 5000; ++i)
        content += QByteArray::number(i);
    QVERIFY(writeFile(file, content));
    // The changes below rely on these positions: 3 is the file and 4 the target folder, which is
    // also the last.
    QStringList arguments{QStringLiteral("-e"), QStringLiteral("-e"), QStringLiteral("-x"), file, copies};
    if (kind == QLatin1String("nolocation"))
        arguments.removeLast();
    if (kind == QLatin1String("nofile"))
        arguments[3] = file = files + QStringLiteral("/missing.bin");
    if (kind == QLatin1String("missinglocation"))
        arguments[4] = copies + QStringLiteral("/missing");
    VssProcess service(m_configHome);
    QVERIFY(service.start(arguments));
    QCOMPARE(service.waitForExit(), exitCode);
    if (kind == QLatin1String("copy")) {
        logged += QString::fromLatin1(VssTest::md5sum(file));
        QVERIFY(VssTest::isFaithfulCopy(file, copies + QStringLiteral("/to copy.bin")));
    } else if (kind == QLatin1String("nofile")) {
        logged += file;
    } else if (kind == QLatin1String("missinglocation")) {
        logged += copies + QStringLiteral("/missing");
    }
    QVERIFY2(service.messages().contains(logged), qPrintable(service.messages().join(QLatin1Char('\n'))));
    // A test copy never opens the link.
    QVERIFY(service.messages().filter(QStringLiteral("Connecting on")).isEmpty());
}

void ServiceTest::pauseSilencesTheServiceAndResumeBringsItBack()
{
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(1));
    ports.release(0);
    // Its own process, because a paused shared one would fail the tests that follow.
    VssProcess service(m_configHome);
    const int port = service.startListening(ports.port(0));
    QVERIFY(port > 0);
    const QString before = QStringLiteral("s%1").arg(++m_sockets);
    QVERIFY(m_peer.open(before, port, before));
    QVERIFY(m_peer.probe(before));
    QCOMPARE(m_peer.reply(before, kWaitMs), probeAnswer());

    // Without "-e" in front, "-p" is the pause command of the service line and takes no port.
    QCOMPARE(service.command({QStringLiteral("-p")}), 0);
    // The silence below means something only once the service has logged the pause.
    QVERIFY(service.waitForMessage(QStringLiteral("Controller : Paused Server")));
    const QString paused = QStringLiteral("s%1").arg(++m_sockets);
    QVERIFY(m_peer.open(paused, port, paused));
    QVERIFY(m_peer.probe(paused));
    QCOMPARE(m_peer.reply(paused, kSilenceMs), QString());
    QString output;
    QCOMPARE(service.command({QStringLiteral("-p")}, &output), 1);
    QVERIFY2(output.contains(QLatin1String("paused already")), qPrintable(output));
    QCOMPARE(service.command({QStringLiteral("-v")}, &output), 0);
    // Holds only while no unit file lies in the shared config home. The install test removes its
    // own again.
    QVERIFY2(output.contains(QLatin1String("not installed and paused")), qPrintable(output));
    // A command code reaches the service, which has no use for one.
    QCOMPARE(service.command({QStringLiteral("-c"), QStringLiteral("128")}), 0);
    QCOMPARE(service.command({QStringLiteral("-c")}), 1);

    QCOMPARE(service.command({QStringLiteral("-r")}), 0);
    QVERIFY(service.waitForMessage(QStringLiteral("Controller : Started Server")));
    // The log still has the line from the first start, so the resumed server is the second. It may
    // have bound another port, which is why the new socket uses this value and not the old port.
    const int resumed = service.waitForListening(2);
    QVERIFY(resumed > 0);
    const QString after = QStringLiteral("s%1").arg(++m_sockets);
    QVERIFY(m_peer.open(after, resumed, after));
    QVERIFY(m_peer.probe(after));
    QCOMPARE(m_peer.reply(after, kWaitMs), probeAnswer());
}

void ServiceTest::stopsOnTheStopCommandAndOnSigterm_data()
{
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("-t") << false;
    QTest::newRow("SIGTERM") << true;
}

void ServiceTest::stopsOnTheStopCommandAndOnSigterm()
{
    QFETCH(bool, bySignal);
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(1));
    ports.release(0);
    VssProcess service(m_configHome);
    QVERIFY(service.startListening(ports.port(0)) > 0);
    if (bySignal)
        service.signal(SIGTERM);
    else
        QCOMPARE(service.command({QStringLiteral("-t")}), 0);
    QCOMPARE(service.waitForExit(), 0);
    // The process has ended, so the log is complete and needs no polling.
    QVERIFY(service.messages().contains(QStringLiteral("Controller : Stopped Server")));
    QString output;
    // Run in the environment of the stopped instance, so the command finds nothing to stop and
    // says so with exit code 1.
    QCOMPARE(service.command({QStringLiteral("-t")}, &output), 1);
    QVERIFY2(output.contains(QLatin1String("is not running")), qPrintable(output));
}

void ServiceTest::installWritesAUserUnitAndUninstallRemovesIt()
{
    // Never started; it only lends its environment to command(). The shared service runs meanwhile
    // with the same config home but another runtime folder, and "-v" still has to report "not
    // running".
    VssProcess shell(m_configHome);
    const QString unit = m_configHome + QStringLiteral("/systemd/user/pelto-vss-service.service");
    // The link in this folder is what makes systemd start the unit along with default.target.
    const QString wants = m_configHome + QStringLiteral("/systemd/user/default.target.wants/pelto-vss-service.service");
    QString output;
    QCOMPARE(shell.command({QStringLiteral("-i"), QStringLiteral("account"), QStringLiteral("password")}, &output), 0);
    QFile file(unit);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(output));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.contains(QStringLiteral("Description=Pelto Online Backup Volume Shadow Copy Service\n")));
    // The path is in quotes because systemd splits ExecStart at blanks.
    QVERIFY(text.contains(QStringLiteral("ExecStart=\"%1\"\n").arg(QStringLiteral(PELTO_VSS_PROGRAM))));
    QVERIFY(text.contains(QStringLiteral("WantedBy=default.target\n")));
    // The password given to "-i" must not end up in the unit, which is a plain text file.
    QVERIFY(!text.contains(QLatin1String("password")));
    QCOMPARE(QFileInfo(wants).symLinkTarget(), unit);
    QCOMPARE(shell.command({QStringLiteral("-v")}, &output), 0);
    QVERIFY2(output.contains(QLatin1String("installed and not running")), qPrintable(output));

    QCOMPARE(shell.command({QStringLiteral("-u")}), 0);
    QVERIFY(!QFileInfo::exists(unit));
    // Asks for the link itself. exists() follows links and would also be false for one left
    // dangling after the unit was deleted.
    QVERIFY(!QFileInfo(wants).isSymLink());
    QCOMPARE(shell.command({QStringLiteral("-v")}, &output), 0);
    QVERIFY2(output.contains(QLatin1String("not installed and not running")), qPrintable(output));
    QCOMPARE(shell.command({QStringLiteral("-u")}), 1);
    QCOMPARE(shell.command({QStringLiteral("-bogus")}, &output), 1);
    QVERIFY(output.contains(QLatin1String("Unknown option -bogus")));
}

// A main function with a QCoreApplication and no display, enough for the processes and for the
// event loop that qWait() runs. The moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ServiceTest)
#include "servicetest.moc"
