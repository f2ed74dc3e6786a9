#include "pnsystemtray.h"

#include "../../app/whitelabel.h"
#include "../../app/wl_tovena.h"

PNSystemTray::PNSystemTray(QObject *parent)
    : QObject(parent)
{
}

void PNSystemTray::openUpgrade()
{
    StartTrayRequest(QUrl(wl_tovena::instance()->upgradeUrl()));
}

void PNSystemTray::showSystemTrayMessage(const QString &, const QString &, const QString &) {}

void PNSystemTray::receiveLinks(PeltoLinks) {}

void PNSystemTray::StartTrayRequest(const QUrl &url)
{
    if (!m_requests.contains(url))
        m_requests.append(url);
}
