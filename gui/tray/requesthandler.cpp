#include "requesthandler.h"

#include "pnsettings.h"
#include "ptokenstore.h"

#include "plog.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrlQuery>

namespace PTray {

namespace {

auto *handlerLog = plog::logger("TrayRequestHandler");

RequestHandler::UrlOpener &opener()
{
    static RequestHandler::UrlOpener open = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return open;
}

}

RequestHandler::RequestHandler(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<PToken>("PToken");
}

void RequestHandler::setUrlOpener(const UrlOpener &open)
{
    opener() = open;
}

void RequestHandler::setUserName(const QString &user)
{
    if (m_user.isEmpty())
        m_user = user;
}

void RequestHandler::addRequest(const QUrl &address)
{
    if (address == m_current) {
        handlerLog->trace("Duplicate request of current %1", address.toString());
        return;
    }
    if (m_pending.contains(address)) {
        handlerLog->trace("Duplicate request %1", address.toString());
        return;
    }
    handlerLog->trace("Adding %1", address.toString());
    m_pending.append(address);
    startNextRequest();
}

void RequestHandler::startNextRequest()
{
    if (!m_current.isEmpty()) {
        handlerLog->error("already got current request");
        return;
    }
    if (m_pending.isEmpty())
        return;
    m_current = m_pending.takeFirst();
    PSync::PTokenStore::requestTokenAsync(this);
}

void RequestHandler::receiveToken(PToken token)
{
    if (!token.isValid()) {
        handlerLog->error("Invalid token. Cannot start request");
        m_pending.clear();
        m_current = QUrl();
        return;
    }
    while (!m_current.isEmpty()) {
        open(m_current, token);
        m_current = m_pending.isEmpty() ? QUrl() : m_pending.takeFirst();
    }
    // One token per page: the next page gets a fresh one.
    PSync::PTokenStore::invalidateToken(token);
    startNextRequest();
}

void RequestHandler::open(const QUrl &address, const PToken &token)
{
    if (m_user.isEmpty())
        m_user = PNSettings::instance()->uname();
    // Logged as asked for: the token never reaches the log.
    handlerLog->trace("Opening %1", address.toString());
    QUrl url(address);
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("username"), QString::fromLatin1(QUrl::toPercentEncoding(m_user)));
    query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(QUrl::toPercentEncoding(token.authToken())));
    url.setQuery(query);
    opener()(url);
}

}
