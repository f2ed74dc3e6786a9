/*
 * Opens web pages with the user already signed in, by adding the user name and a login token to
 * the address. addRequest() checks and queues an address, startNextRequest() makes it the current
 * one and asks for a token, and receiveToken() opens it together with those queued meanwhile.
 * m_current stays set while a token is awaited, so one token request runs at a time.
 */
#include "requesthandler.h"

#include "deployment.h"
#include "pnsettings.h"
#include "ptokenstore.h"
#include "wl_tovena.h"

#include "desktop/desktop.h"
#include "plog.h"

#include <QUrlQuery>

namespace PTray {

namespace {

auto *handlerLog = plog::logger("TrayRequestHandler");

// A profile host ("name" or "name:port") as the scheme and port an https address has.
bool sameHost(const QUrl &address, const QString &profileHost)
{
    if (profileHost.isEmpty())
        return false;
    const QUrl host(QStringLiteral("https://") + profileHost);
    return host.isValid() && host.host().compare(address.host(), Qt::CaseInsensitive) == 0
        && host.port(443) == address.port(443);
}

}

RequestHandler::RequestHandler(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<PToken>("PToken");
}

bool RequestHandler::isSignedInAddress(const QUrl &address)
{
    if (!address.isValid() || address.scheme() != QLatin1String("https") || !address.userInfo().isEmpty())
        return false;
    WhiteLabel *profile = wl_tovena::instance();
    return sameHost(address, profile->webHost()) || sameHost(address, profile->homeHost())
        || sameHost(address, QString::fromLatin1(Deployment::kCompanyWebHost));
}

void RequestHandler::setUserName(const QString &user)
{
    // The first name that is not empty stays, including one that open() took from the settings.
    if (m_user.isEmpty())
        m_user = user;
}

void RequestHandler::addRequest(const QUrl &address)
{
    handlerLog->debug("req \"%1\"", address.toString());
    // The token signs the user in: it must not reach another site, nor travel in the clear.
    if (!isSignedInAddress(address)) {
        handlerLog->error("Not opening %1: signed-in pages are https pages of %2, %3 or %4 only", address.toString(),
                          wl_tovena::instance()->webHost(), wl_tovena::instance()->homeHost(),
                          QString::fromLatin1(Deployment::kCompanyWebHost));
        return;
    }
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
    // Reached when a page is added while a token is awaited. The page stays queued and
    // receiveToken() opens it.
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
        // The current address must go too, or a new click on it would be dropped as a duplicate.
        m_pending.clear();
        m_current = QUrl();
        return;
    }
    while (!m_current.isEmpty()) {
        open(m_current, token);
        m_current = m_pending.isEmpty() ? QUrl() : m_pending.takeFirst();
    }
    // One token per batch of pages: the next page gets a fresh one.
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
    // Encoded beforehand, as QUrlQuery leaves a plus sign alone and many servers read it as a
    // space: "a+b" is sent as "a%2Bb".
    query.addQueryItem(QStringLiteral("username"), QString::fromLatin1(QUrl::toPercentEncoding(m_user)));
    query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(QUrl::toPercentEncoding(token.authToken())));
    url.setQuery(query);
    Platform::Desktop::openUrl(url);
}

}
