// The incomplete-file check against the local service: the files it reports and in which
// order, an empty list, a locked account, unreadable replies and both time-outs.
#include "incompletecheck.h"
#include "notificationcenter.h"
#include "requestidentity.h"

#include "clientenv.h"
#include "localservice.h"
#include "plog.h"
#include "servicefixture.h"
#include "servicenetwork.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using PFTP::IncompleteCheck;

namespace {

// Builds one file entry of the listing. The three-argument arg() fills all the markers in one
// pass, so a "%2" inside a name would stay as it is. Name and state go in without XML escaping, so
// pass plain text.
QByteArray fileElement(const QString &name, const QString &state)
{
    return QStringLiteral("<file name=\"%1\"><abspath>/anna/Pelto/Sync</abspath><currentRevision><number>1</number>"
                          "<state>%2</state><size>3</size><created>2014-06-17-T08:55:52Z</created>"
                          "<modified>2014-06-17-T08:55:52Z</modified><md5>%3</md5>"
                          "<updated>2014-06-17-T08:55:52Z</updated></currentRevision></file>\n")
        .arg(name, state, QString(32, QLatin1Char('a')))
        .toUtf8();
}

}

class IncompleteCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reportsIncompleteAndCorruptInOrder();
    void emptyList();
    void lockedAccount();
    void unreadableReply();
    void noManager();
    void timeouts_data();
    void timeouts();

private:
    // Holds copies, because the check itself is local to run() and is gone when a case looks at
    // the result.
    struct Outcome
    {
        QStringList files;
        bool failed = false;
        QString error;
    };
    Outcome run(int timeoutMs = IncompleteCheck::kTimeoutMs, int requestTimeoutMs = IncompleteCheck::kTimeoutMs);
    int serveBody(const QByteArray &body);

    std::unique_ptr<LocalService> m_service;
    // Set by init() and deleted by cleanup(), so each case has its own.
    QNetworkAccessManager *m_manager = nullptr;
    // Renewed for each case, so a contains() check can't match a line logged by an earlier one.
    std::unique_ptr<plog::Capture> m_log;
};

void IncompleteCheckTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    QVERIFY(ServiceFixture::startWithAccount(m_service, QStringLiteral("anna"), QStringLiteral("secret")));
}

void IncompleteCheckTest::init()
{
    QVERIFY(ServiceFixture::freshSignedInSession(*m_service, QStringLiteral("anna"), QStringLiteral("secret")));
    m_manager = new QNetworkAccessManager(this);
    m_log = std::make_unique<plog::Capture>();
}

void IncompleteCheckTest::cleanup()
{
    // Replies are children of their manager by default, so a request still open ends here, before
    // the account is released.
    delete m_manager;
    m_manager = nullptr;
    m_log.reset();
    QVERIFY(ServiceFixture::releaseAccount(*m_service, QStringLiteral("anna")));
}

// Runs one check to its end in a local event loop and returns what it reported. A start that is
// refused and a check that never finishes both come back as "did not finish", with failed set.
IncompleteCheckTest::Outcome IncompleteCheckTest::run(int timeoutMs, int requestTimeoutMs)
{
    Outcome outcome;
    IncompleteCheck check(QStringLiteral("Pelto"), m_manager, m_service->hostAndPort(), timeoutMs, requestTimeoutMs);
    // The name is copied during the emission itself, so nothing here uses the file pointer
    // afterwards.
    connect(&check, &IncompleteCheck::addedFile, this, [&](const PNFile *file) { outcome.files << file->name(); },
            Qt::DirectConnection);
    QSignalSpy finished(&check, &IncompleteCheck::finished);
    // wait() counts only signals emitted after it begins, so the check has to finish from the
    // event loop, not inside start().
    if (!check.start() || !finished.wait(20000)) {
        outcome.failed = true;
        outcome.error = QStringLiteral("did not finish");
        return outcome;
    }
    outcome.failed = check.failed();
    outcome.error = check.errorText();
    // The lock flag travels in the error text: a locked account gives "[locked] " followed by the
    // check's own error.
    if (check.accountLocked())
        outcome.error.prepend(QStringLiteral("[locked] "));
    return outcome;
}

// Makes the service answer the listing request, and only that path with mode=ic, with status 200
// and this body. Callers take a negative result as failure.
int IncompleteCheckTest::serveBody(const QByteArray &body)
{
    return m_service->setFault(QJsonObject{{"kind", "status"},
                                           {"status", 200},
                                           {"path", "/pfs/anna/Pelto"},
                                           {"query", QJsonObject{{"mode", "ic"}}},
                                           {"body", QString::fromUtf8(body)}});
}

void IncompleteCheckTest::reportsIncompleteAndCorruptInOrder()
{
    QVERIFY(serveBody("<?xml version=\"1.0\"?>\n<files>\n" + fileElement("a", "COMPLETED")
                      + fileElement("b", "INCOMPLETE") + fileElement("c", "CORRUPT") + "</files>\n")
            >= 0);
    const Outcome outcome = run();
    QVERIFY2(!outcome.failed, qPrintable(outcome.error));
    QCOMPARE(outcome.files, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    // The count covers every entry read, including the completed "a" that isn't reported: three
    // found, two passed on.
    QVERIFY(m_log->contains(QStringLiteral("Found 3 files")));
    // The service may record the request slightly after the client has its answer, hence the
    // retry.
    QTRY_COMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto")).size(), 1);
    const QList<LocalService::Request> sent = m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto"));
    QCOMPARE(sent.first().queryItem(QStringLiteral("mode")), QStringLiteral("ic"));

    // The service's own answer: only what needs uploading again.
    QVERIFY(m_service->clearFaults());
    QVERIFY(m_service->addFiles(QStringLiteral("anna"),
                                QJsonArray{QJsonObject{{"device", "Pelto"}, {"mountpoint", "Sync"}, {"path", "ok.txt"},
                                                       {"content", "fine"}},
                                           QJsonObject{{"device", "Pelto"}, {"mountpoint", "Sync"}, {"path", "half.txt"},
                                                       {"size", 9}, {"md5", QString(32, QLatin1Char('b'))},
                                                       {"state", "INCOMPLETE"}}}));
    QCOMPARE(run().files, QStringList{QStringLiteral("half.txt")});
}

void IncompleteCheckTest::emptyList()
{
    QVERIFY(serveBody("<?xml version=\"1.0\"?>\n<files>\n</files>\n") >= 0);
    const Outcome outcome = run();
    QVERIFY(!outcome.failed);
    QVERIFY(outcome.files.isEmpty());
    // An empty list is a success, and the count line is left out of the log.
    QVERIFY(!m_log->contains(QStringLiteral("Found")));
}

void IncompleteCheckTest::lockedAccount()
{
    QVERIFY(m_service->lockAccount(QStringLiteral("anna"), true));
    const Outcome outcome = run();
    QVERIFY(outcome.failed);
    QVERIFY2(outcome.error.startsWith(QStringLiteral("[locked] ")), qPrintable(outcome.error));
    QVERIFY(outcome.files.isEmpty());
}

void IncompleteCheckTest::unreadableReply()
{
    // The entry for "b" is whole and would be reported by itself; the text breaks off in "c".
    // Expecting no files at all means that nothing may be announced before the entire reply has
    // been read.
    QVERIFY(serveBody("<?xml version=\"1.0\"?>\n<files>\n" + fileElement("b", "INCOMPLETE") + "<file name=\"c\"><abs")
            >= 0);
    const Outcome outcome = run();
    QVERIFY(outcome.failed);
    QVERIFY(!outcome.error.isEmpty());
    QVERIFY(outcome.files.isEmpty());
}

void IncompleteCheckTest::noManager()
{
    // Built directly, since run() would pass the manager that init() has set.
    IncompleteCheck check(QStringLiteral("Pelto"), nullptr, m_service->hostAndPort());
    QVERIFY(!check.start());
}

void IncompleteCheckTest::timeouts_data()
{
    // Each row makes one time-out short and the other long, so the logged prefix tells which of
    // them ended the check. In the blocked row the request's 100 ms pass first without ending it,
    // and the 600 ms counted from construction do.
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("requestTimeoutMs");
    QTest::addColumn<bool>("authBlocked");
    QTest::addColumn<QString>("logged");
    QTest::newRow("after construction") << 200 << 20000 << false << "Aborting ";
    QTest::newRow("after the start") << 20000 << 200 << false << "Timeout ";
    // While refused credentials are blocked, the start's time-out leaves it running.
    QTest::newRow("start's time-out while blocked") << 600 << 100 << true << "Aborting ";
}

void IncompleteCheckTest::timeouts()
{
    QFETCH(int, timeoutMs);
    QFETCH(int, requestTimeoutMs);
    QFETCH(bool, authBlocked);
    QFETCH(QString, logged);
    if (authBlocked) {
        Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthBlocked);
        // The text must match exactly, odd spelling included. Qt fails the case if the message
        // never comes, so this also proves that the start's time-out fired while blocked.
        QTest::ignoreMessage(QtDebugMsg, "timeout when authred");
    }
    // The answer has to be held back longer than the time-out under test, 600 ms at most, or the
    // check would simply succeed.
    QVERIFY(m_service->stall(QStringLiteral("/pfs/anna/Pelto"), 3.0, 1) >= 0);
    const Outcome outcome = run(timeoutMs, requestTimeoutMs);
    QVERIFY(outcome.failed);
    QVERIFY(m_log->contains(logged));
    // Both time-outs end in this same line; only the prefix checked above differs.
    QVERIFY(m_log->contains(QStringLiteral("Request timed out")));
    QVERIFY(!outcome.error.isEmpty());
}

QTEST_GUILESS_MAIN(IncompleteCheckTest)
#include "incompletecheck.moc"
