/*
 * Turns the end of one token request into a single queued completed() signal, with the outcome
 * kept in the getters. A time-out aborts the reply, which leads back into finishedPost(), so both
 * ways share one clean-up. When neither isValid() nor authFailed() holds, the request failed for
 * another reason.
 */
#include "ptokenparser.h"

#include "plog.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QXmlStreamReader>

namespace PSync {

namespace {
auto *tokenLog = plog::logger("PTokenParser");
}

PTokenParser::PTokenParser(QNetworkReply *reply, int timeoutMs) : PHttpTimeout(timeoutMs), m_reply(reply)
{
    connect(reply, &QNetworkReply::finished, this, &PTokenParser::finishedPost);
}

PTokenParser::~PTokenParser() = default;

void PTokenParser::finishedPost()
{
    QNetworkReply *reply = m_reply;
    // m_reply is cleared below, so a second call does nothing.
    if (!reply)
        return;
    // The reply has ended: the time-out must not announce a second completion.
    stopTimeout();
    switch (reply->error()) {
    case QNetworkReply::NoError: {
        QXmlStreamReader reader(reply->readAll());
        m_token = PToken(&reader);
        m_valid = m_token.isValid();
        break;
    }
    case QNetworkReply::OperationCanceledError:
        tokenLog->error("Timeout for GetToken");
        break;
    case QNetworkReply::AuthenticationRequiredError:
        m_authFailed = true;
        break;
    default:
        tokenLog->trace("Received Error response to token %1", reply->errorString());
        break;
    }
    m_reply = nullptr;
    // The reply may be emitting finished() right now, so it is not deleted on the spot.
    reply->deleteLater();
    announceCompleted();
}

void PTokenParser::Timeout()
{
    if (m_reply) {
        m_reply->abort(); // finishedPost() follows with the cancelled error
        return;
    }
    // The reply is gone and no finished() will come, but the listener still waits for an answer.
    announceCompleted();
}

void PTokenParser::announceCompleted()
{
    // Queued, so listeners run after the current handler has returned.
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

}
