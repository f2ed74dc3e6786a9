/*
 * Runs the start-up jobs as a chain of child tasks that ReUploadTask extends while it runs. It
 * starts with a token task alone; handleChild() then inspects each ended child and links what
 * follows: the identifier list, the handlers found in clientTaskHandlers(), and for checksums an
 * upload run and its report. The token is kept in m_token for the later children. A failed handler
 * does not stop the others, but m_handlerFailed makes it decide the outcome.
 */
#include "reuploadtask.h"

#include "ptokenstore.h"
#include "requestidentity.h"
#include "taskconfig.h"

#include "plog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStack>
#include <QUrlQuery>
#include <QXmlStreamReader>

namespace PFTP {

namespace {

// Atomic, so the default can be set and read from different threads; relaxed access is enough
// because no other data depends on it.
QAtomicInt s_tokenTimeoutMs = GetTokenTask::kDefaultTimeoutMs;

auto *aruLog = plog::logger("PFTPARU");

QString &serverTaskBaseStore()
{
    static QString base;
    return base;
}

QNetworkRequest taskRequest(const QStringList &segments)
{
    return QNetworkRequest(serviceUrl(serverTaskBase(), segments));
}

}

// An empty base selects the default, so setting an empty one undoes an override. The base is read
// for each request, so a change also reaches tasks already made but not yet started.
QString serverTaskBase()
{
    const QString base = serverTaskBaseStore();
    return base.isEmpty() ? defaultServerUrl() : base;
}

void setServerTaskBase(const QString &base)
{
    serverTaskBaseStore() = base;
}

QMap<QString, ClientTaskFactory> &clientTaskHandlers()
{
    static QMap<QString, ClientTaskFactory> handlers{
        {QStringLiteral("UPLOAD_CHECKSUMS"),
         [](const QString &token, QNetworkAccessManager *manager, PftpTask *parent) -> PftpTask * {
             // This task only fetches the checksums; ReUploadTask::handleChild() adds the upload
             // run once they are known.
             return new GetReuploadList(token, manager, parent);
         }},
    };
    return handlers;
}

GetTokenTask::GetTokenTask(QNetworkAccessManager *manager, QObject *parent) : PftpTask(manager, parent)
{
    qRegisterMetaType<PToken>("PToken");
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(s_tokenTimeoutMs.loadRelaxed());
    connect(&m_timeout, &QTimer::timeout, this, &GetTokenTask::timedOut);
}

void GetTokenTask::setDefaultTimeout(int milliseconds)
{
    s_tokenTimeoutMs.storeRelaxed(milliseconds);
}

int GetTokenTask::defaultTimeout()
{
    return s_tokenTimeoutMs.loadRelaxed();
}

bool GetTokenTask::start()
{
    if (!beginSaneRun())
        return false;
    // Must run before the request: receiveToken() drops a token that finds the timer inactive, so
    // one delivered at once would be lost.
    m_timeout.start();
    PSync::PTokenStore::requestTokenAsync(this);
    return true;
}

// The active timer doubles as the mark of a waiting task. The first token stops it, so a second
// one is ignored too.
void GetTokenTask::receiveToken(PToken token)
{
    // A token that comes after the time-out finds the task ended.
    if (!m_timeout.isActive())
        return;
    m_timeout.stop();
    if (token.isValid())
        succeed(token.authToken());
    else
        fail(QStringLiteral("Unable to get token"));
    announceCompleted();
}

void GetTokenTask::timedOut()
{
    aruLog->warn("No login token within %1 ms", m_timeout.interval());
    fail(QStringLiteral("Unable to get token"));
    announceCompleted();
}

GetStartupTaskList::GetStartupTaskList(const QString &token, QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(token, manager, parent)
{
}

bool GetStartupTaskList::start()
{
    if (!beginSaneRun())
        return false;
    QNetworkRequest request =
        taskRequest({QStringLiteral("opin"), QStringLiteral("tasks"), taskConfig().user, QStringLiteral("getTasks")});
    if (!request.url().isValid() || !addTaskHeaders(request))
        return fail(QStringLiteral("Unable to prepare http request"));
    sendGet(request, &GetStartupTaskList::finishedNetwork);
    return true;
}

void GetStartupTaskList::finishedNetwork()
{
    finishReply(senderReply(), [this](QNetworkReply *reply) {
        QStringList identifiers;
        // The names of the open elements, innermost on top. Text counts only directly inside
        // clientTask: white space between two clientTask elements has their parent on top and is
        // skipped, as is text in an element nested within one.
        QStack<QString> open;
        QXmlStreamReader reader(reply);
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement())
                open.push(reader.name().toString());
            else if (reader.isEndElement() && !open.isEmpty())
                open.pop();
            else if (reader.isCharacters() && !open.isEmpty() && open.top() == QLatin1String("clientTask"))
                identifiers << reader.text().toString();
        }
        // An error anywhere, such as a truncated body, discards the identifiers already read, so
        // no partial job list is run.
        if (reader.hasError())
            failWithArg(QStringLiteral("Invalid xml %1"), reader.errorString());
        else
            succeedWithResult(identifiers);
    });
}

ReUploadReportTask::ReUploadReportTask(const QString &token, const QString &report, QNetworkAccessManager *manager,
                                       QObject *parent)
    : PftpTask(token, manager, parent), m_report(report.toUtf8())
{
}

bool ReUploadReportTask::start()
{
    if (!beginSaneRun())
        return false;
    QNetworkRequest request = taskRequest({QStringLiteral("opin"), QStringLiteral("tasks"), taskConfig().user,
                                           QStringLiteral("UPLOAD_CHECKSUMS"), QStringLiteral("storeTaskStats")});
    if (!request.url().isValid() || !addTaskHeaders(request))
        return fail(QStringLiteral("Unable to prepare http request"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // A form body: "&", "=", "+" and "%" in the report must not change its fields.
    const QByteArray body = "stats=" + QUrl::toPercentEncoding(QString::fromUtf8(m_report));
    // A report of "a&b" goes out as "stats=a%26b".
    sendPost(request, body, &ReUploadReportTask::finishedNetwork);
    return true;
}

void ReUploadReportTask::finishedNetwork()
{
    finishReply(senderReply());
}

ReUploadTask::ReUploadTask(QNetworkAccessManager *manager, QObject *parent) : PftpTask(manager, parent)
{
    qRegisterMetaType<PFTP::ReuploadRow>("PFTP::ReuploadRow");
}

bool ReUploadTask::start()
{
    beginRun();
    // State of an earlier run is dropped before the sanity check, so even a run that fails there
    // keeps no old token or failure mark.
    m_token.clear();
    m_handlers.clear();
    m_handlerFailed = false;
    if (!isSane())
        return fail(QStringLiteral("Insane"));
    auto *token = new GetTokenTask(networkAccessManager(), this);
    return startChildren({token});
}

// The old successor is read first; in the reverse order `task` would become its own successor and
// the rest of the chain would be lost.
void ReUploadTask::insertAfter(PftpTask *after, PftpTask *task)
{
    task->setNext(after->next());
    after->setNext(task);
}

// If A fails and B then succeeds, B's success is not reported and A's error stands; if both fail,
// B's error is not reported either.
void ReUploadTask::handlerEnded(PftpTask *child)
{
    if (!child->isSuccess()) {
        if (!m_handlerFailed)
            fail(child->errorString());
        m_handlerFailed = true;
    } else if (!m_handlerFailed) {
        succeed(true);
    }
}

// Dispatches on the type of the ended child. Every branch returns true, failures included: the
// outcome is set through succeed() and fail(), and the next step through the child's successor.
bool ReUploadTask::handleChild(PftpTask *child)
{
    if (qobject_cast<GetTokenTask *>(child)) {
        if (!child->isSuccess()) {
            fail(child->errorString());
            return true;
        }
        if (!child->value().canConvert<QString>()) {
            fail(QStringLiteral("Unable to convert result to string"));
            return true;
        }
        m_token = child->value().toString();
        auto *list = new GetStartupTaskList(m_token, networkAccessManager(), this);
        child->setNext(list);
        aruLog->trace("Completed get token. Starting next %1", list->name());
        return true;
    }
    if (qobject_cast<GetStartupTaskList *>(child)) {
        if (!child->isSuccess()) {
            fail(child->errorString());
            return true;
        }
        if (!child->result().canConvert<QStringList>()) {
            fail(QStringLiteral("Invalid result from task %1").arg(child->name()));
            return true;
        }
        const QStringList identifiers = child->result().toStringList();
        if (identifiers.isEmpty()) {
            succeed(true);
            return true;
        }
        // Every known identifier runs, in list order.
        PftpTask *last = child;
        // `last` moves along with each insertion to keep list order: for A and B the chain becomes
        // list, A, B. Inserting both after `child` would run B first. An identifier listed twice
        // gets two tasks.
        for (const QString &identifier : identifiers) {
            const auto handler = clientTaskHandlers().constFind(identifier);
            if (handler == clientTaskHandlers().constEnd()) {
                aruLog->warn("No handler for identifier %1", identifier);
                continue;
            }
            PftpTask *task = (*handler)(m_token, networkAccessManager(), this);
            if (!task)
                continue;
            // A checksum list is recognised by its type below, and its end is not yet the end of
            // its job. Other handlers are single tasks, remembered here so that their end can be
            // told from an unknown child's.
            if (!qobject_cast<GetReuploadList *>(task))
                m_handlers.insert(task);
            insertAfter(last, task);
            last = task;
        }
        return true;
    }
    if (qobject_cast<GetReuploadList *>(child)) {
        if (!child->isSuccess()) {
            handlerEnded(child);
            return true;
        }
        // The child itself succeeded, so handlerEnded() would count it as a success; the failure
        // is recorded by hand, under the same first-failure rule.
        if (!child->result().canConvert<QStringList>()) {
            if (!m_handlerFailed)
                fail(QStringLiteral("Unable to convert result to stringlist"));
            m_handlerFailed = true;
            return true;
        }
        const QStringList checksums = child->result().toStringList();
        if (checksums.isEmpty()) {
            aruLog->trace("Nothing to do. Returning");
            handlerEnded(child);
            return true;
        }
        auto *run = new ReuploadDoTask(m_token, checksums, networkAccessManager(), this);
        connect(run, &ReuploadDoTask::addDownload, this, &ReUploadTask::addDownload);
        connect(run, &ReuploadDoTask::updatedUpload, this, &ReUploadTask::updatedUpload);
        connect(run, &ReuploadDoTask::removeDownload, this, &ReUploadTask::removeDownload);
        // Goes before the handlers still waiting: A, B becomes A, run, B, and the report later
        // makes it A, run, report, B.
        insertAfter(child, run);
        return true;
    }
    if (qobject_cast<ReuploadDoTask *>(child)) {
        // A failed run sends no report.
        if (child->isSuccess() && child->result().canConvert<QByteArray>()) {
            auto *report = new ReUploadReportTask(m_token, QString::fromUtf8(child->result().toByteArray()),
                                                  networkAccessManager(), this);
            insertAfter(child, report);
            return true;
        }
        // Reached by a failed run, and by a successful one whose result is not a byte array, which
        // counts as a success without a report.
        handlerEnded(child);
        return true;
    }
    if (qobject_cast<ReUploadReportTask *>(child) || m_handlers.contains(child)) {
        handlerEnded(child);
        return true;
    }
    fail(QStringLiteral("Uknown last step"));
    return true;
}

}
