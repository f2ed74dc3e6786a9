/*
 * Fetches the list of shares, keeps the entries whose paths pass acceptable(), and delivers the
 * list as the argument of a queued completed(). A time-out aborts the reply, which brings it back
 * through finishedGet() as an error. A retry sends a new GET and restarts the timer.
 */
#include "psharegetter.h"

#include "plog.h"
#include "requestidentity.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace PSync {

namespace {
auto *getterLog = plog::logger("PShareGetter");
}

PShareGetter::PShareGetter(QNetworkReply *reply, const QString &remoteRoot, const QString &localRoot, int timeoutMs,
                           QObject *parent)
    : PHttpTimeout(timeoutMs, parent), m_remoteRoot(remoteRoot), m_localRoot(localRoot)
{
    // A queued call copies its arguments by type name, so PShares has to be registered before
    // completed() is posted.
    qRegisterMetaType<PShares>("PShares");
    watchReply(reply);
}

PShareGetter::~PShareGetter()
{
    if (m_reply)
        m_reply->deleteLater();
}

void PShareGetter::watchReply(QNetworkReply *reply)
{
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, &PShareGetter::finishedGet);
}

void PShareGetter::finishedGet()
{
    QNetworkReply *reply = m_reply;
    if (!reply || reply != sender())
        return;
    stopTimeout();
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        if (!noteAuthOrLockError(reply)) {
            getterLog->error("Unable to get list of shares %2 %1", reply->errorString(),
                             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        }
        m_shares = PShares();
    } else {
        const PShares read = PShares::read(body, m_localRoot);
        if (!read.valid)
            getterLog->error("Unreadable list of shares from %1", loggedUrl(reply->url()));
        // Built anew so that only checked entries get in. A refused entry is dropped by itself;
        // the list stays valid and the others are kept.
        m_shares = PShares();
        m_shares.valid = read.valid;
        for (const ShareEntry &entry : read.entries) {
            if (acceptable(entry))
                m_shares.entries.append(entry);
            else
                getterLog->error("Share path refused %1", entry.path);
        }
    }
    m_succeeded = m_shares.valid;
    m_reply = nullptr;
    reply->deleteLater();
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection, Q_ARG(PShares, m_shares));
}

bool PShareGetter::acceptable(const ShareEntry &entry) const
{
    const QStringList sections = entry.path.split(QLatin1Char('/'));
    // The leading slash yields an empty first section, so at least four names are needed:
    // "/a/b/c/d" splits into 5 and passes, "/a/b/c" into 4 and fails. "/a/b/c/" also gives 5 but
    // fails below on its empty last section.
    if (sections.size() < 5 || !sections.first().isEmpty())
        return false;
    for (int i = 1; i < sections.size(); ++i) {
        const QString &section = sections.at(i);
        if (section.isEmpty() || section == QLatin1String(".") || section == QLatin1String(".."))
            return false;
    }
    // The added slash makes the match end at a whole name: root "/a/b/c" does not admit
    // "/a/b/cd/e".
    return m_remoteRoot.isEmpty() || entry.path.startsWith(m_remoteRoot + QLatin1Char('/'), Qt::CaseInsensitive);
}

void PShareGetter::Timeout()
{
    if (m_reply) {
        getterLog->trace("Aborted %1", loggedUrl(m_reply->url()));
        // abort() makes the reply emit finished(), so finishedGet() does the clean-up and reports
        // completion.
        m_reply->abort();
    }
}

bool PShareGetter::retryRequest(QNetworkAccessManager *manager)
{
    const QNetworkRequest request = freshFailedRequest();
    resetErrorState();
    watchReply(manager->get(request));
    // finishedGet() stopped the timer for the earlier reply.
    restartTimeout();
    return true;
}

void PShareGetter::abandonRequest()
{
    resetErrorState();
    m_succeeded = false;
    m_shares = PShares();
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection, Q_ARG(PShares, m_shares));
}

QString PShareGetter::requestDescription() const
{
    return QStringLiteral("GetShareList");
}

}
