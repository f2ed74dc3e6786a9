// The base of every conversation with the service that is more than one request and one
// reply: a task is started (and started again after new credentials), sends its request or
// runs its children one after another, records success or an error text, and announces
// its end with completed(), exactly once.
#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <type_traits>

namespace plog {
class Logger;
}

namespace PFTP {

class PftpTask : public QObject
{
    Q_OBJECT

public:
    PftpTask(QNetworkAccessManager *manager, QObject *parent = nullptr);
    PftpTask(const QString &authToken, QNetworkAccessManager *manager, QObject *parent = nullptr);
    ~PftpTask() override;

    // True when the work is under way (or finished and announced later); false, with the
    // error text set, when it could not begin. A task whose start() failed never completes.
    virtual bool start() = 0;
    // Fixed text for logs.
    virtual QString name() const = 0;
    // A composite's reaction to a finished child: true goes on with the child's next task.
    virtual bool handleChild(PftpTask *child);
    // A network access manager is set and the task layer's server base URL is usable.
    virtual bool isSane() const;

    QVariant result() const { return m_result; }
    QVariant value() const { return m_value; }
    bool isCompleted() const { return m_completed; }
    bool isSuccess() const { return m_completed && m_succeeded; }
    // "Not completed yet" until the task has finished.
    QString errorString() const;

    void setNext(PftpTask *next) { m_next = next; }
    PftpTask *next() const { return m_next; }

    QNetworkAccessManager *networkAccessManager() const { return m_manager; }
    QString authToken() const { return m_authToken; }

    // Accept: application/xml, then the common identity headers.
    bool prepareRequest(QNetworkRequest &request) const;
    // The headers of server-task requests, then the common identity headers.
    bool addTaskHeaders(QNetworkRequest &request) const;
    void logRequest(QNetworkReply *reply) const;
    // GET of the account's user record with the common headers; null when the task cannot send it.
    QNetworkReply *getUserRecord();
    void logReply(QNetworkReply *reply) const;

signals:
    void completed();

public slots:
    // Connected by a composite to the completed() of its running child.
    void completedInternal();

protected:
    void succeed(const QVariant &value = QVariant(true));
    void succeedWithResult(const QVariant &result);
    // Success (value true) with the reply's whole body as the result.
    void succeedWithBody(QNetworkReply *reply);
    // Always false, so that start() can end with `return fail(...)`.
    bool fail(const QString &text);
    bool failWithArg(const QString &pattern, const QString &arg);
    // Fails with the service's error body when it has one, else with the HTTP status and
    // the network error; does not announce completion.
    bool failFromReply(QNetworkReply *reply);

    // Clears the outcome of an earlier run; start() implementations call it first.
    void beginRun();
    // beginRun(), then false (failed with "Insane") when the task cannot send anything.
    bool beginSaneRun();
    // Emits completed() unless it was emitted for this run already.
    void announceCompleted();
    // For work that ends inside start(): completed() follows after start() has returned.
    void completeLater();

    // A refused password (HTTP 401): keeps the task started, asks for new credentials and
    // restarts it once when they arrive, however often it was refused meanwhile. When the
    // recovery gives up instead, the task fails with its error and completes, so that no
    // task waits for credentials that may never come.
    void waitForNewCredentials(QNetworkReply *reply);
    // The restart once new credentials are there: start() again; a start that fails ends
    // the task. Logs under the task framework's logger unless a task names its own.
    virtual void restartWithNewCredentials();
    void restartLoggingTo(plog::Logger *log);

    // Sends the request through the task's manager, routes the reply's finished() to the
    // task's finishing slot and logs the request.
    template <typename Task>
    QNetworkReply *sendGet(const QNetworkRequest &request, void (Task::*finished)());
    template <typename Task>
    QNetworkReply *sendPost(const QNetworkRequest &request, const QByteArray &body, void (Task::*finished)());
    // The same for a reply the task sent itself.
    template <typename Task>
    QNetworkReply *watchReply(QNetworkReply *reply, void (Task::*finished)());

    // The finishing slot's reply: its sender, or null when that is no reply.
    QNetworkReply *senderReply() const;

    using ReplyReader = std::function<void(QNetworkReply *)>;
    enum class PasswordRefusal { Fails, AwaitsNewCredentials };
    // Ends a request with its reply: logs it; an error fails the task from the reply,
    // a good reply goes to `read` (none: a plain success); then the reply is deleted later
    // and completion announced. With AwaitsNewCredentials an HTTP 401 instead keeps the
    // task started until new credentials arrive. A null reply does nothing.
    void finishReply(QNetworkReply *reply, const ReplyReader &read = {},
                     PasswordRefusal refusal = PasswordRefusal::Fails);
    // The same for a task that judges every reply itself, errors included.
    void concludeReply(QNetworkReply *reply, const ReplyReader &judge);

    // The composite start: links the children in running order, follows the first and
    // starts it; false (failed with the child's error) when it cannot begin.
    bool startChildren(const QList<PftpTask *> &children);

protected slots:
    // Stops waiting, then restartWithNewCredentials().
    void restartAfterNewCredentials();

private slots:
    void newCredentialsFailed(const QString &error);

private:
    void stopWaitingForCredentials();

    QNetworkAccessManager *m_manager = nullptr;
    PftpTask *m_next = nullptr;
    bool m_completed = false;
    bool m_succeeded = false;
    QString m_errorString;
    bool m_completionAnnounced = false;
    QVariant m_result;
    QVariant m_value;
    QString m_authToken;
};

template <typename Task>
QNetworkReply *PftpTask::sendGet(const QNetworkRequest &request, void (Task::*finished)())
{
    return watchReply(m_manager->get(request), finished);
}

template <typename Task>
QNetworkReply *PftpTask::sendPost(const QNetworkRequest &request, const QByteArray &body, void (Task::*finished)())
{
    return watchReply(m_manager->post(request, body), finished);
}

template <typename Task>
QNetworkReply *PftpTask::watchReply(QNetworkReply *reply, void (Task::*finished)())
{
    static_assert(std::is_base_of<PftpTask, Task>::value, "the finishing slot is the task's own");
    connect(reply, &QNetworkReply::finished, static_cast<Task *>(this), finished);
    logRequest(reply);
    return reply;
}

}
