#include "pnsystemtray.h"

#include "whitelabel.h"
#include "wl_tovena.h"
#include "requesthandler.h"

#include "plog.h"

static auto *s_log = plog::logger("PNSystemTray");

PNSystemTray::PNSystemTray(QObject *parent)
    : QObject(parent)
    , m_requestHandler(new PTray::RequestHandler(this))
{
    qRegisterMetaType<PeltoLinks>("PeltoLinks");
}

void PNSystemTray::openUpgrade()
{
    StartTrayRequest(QUrl(wl_tovena::instance()->upgradeUrl()));
}

void PNSystemTray::showSystemTrayMessage(const QString &, const QString &, const QString &) {}

void PNSystemTray::receiveLinks(PeltoLinks links)
{
    // The first valid record wins: the menu entries are made once.
    if (m_links.isValid())
        return;
    if (!links.isValid()) {
        s_log->trace("invalid links returned '%1'", links.errorString());
        return;
    }
    m_links = links;
    if (links.hasLink(PeltoLinks::FacebookLink)) {
        m_linkEntries.append({QString::fromLatin1(QT_TRANSLATE_NOOP("PNSystemTray", "pnsystray.facebookLink")),
                              "openFacebook()", links.link(PeltoLinks::FacebookLink)});
        s_log->trace("Set facebook %1", links.link(PeltoLinks::FacebookLink));
    }
    if (links.hasLink(PeltoLinks::FaqLink)) {
        m_linkEntries.append({QString::fromLatin1(QT_TRANSLATE_NOOP("PNSystemTray", "pnsystray.support.faq")),
                              "openFaq()", links.link(PeltoLinks::FaqLink)});
        s_log->trace("Set FAQ %1", links.link(PeltoLinks::FaqLink));
    }
    if (links.hasLink(PeltoLinks::ForumLink)) {
        m_linkEntries.append({QString::fromLatin1(QT_TRANSLATE_NOOP("PNSystemTray", "pnsystray.support.forum")),
                              "openForum()", links.link(PeltoLinks::ForumLink)});
        s_log->trace("Set Forum %1", links.link(PeltoLinks::ForumLink));
    }
    if (links.hasLink(PeltoLinks::HomePageLink)) {
        s_log->trace("Set homepage %1", links.link(PeltoLinks::HomePageLink));
        m_homePageEnabled = true;
    }
    if (links.hasLink(PeltoLinks::SupportLink)) {
        s_log->trace("Set support url %1", links.link(PeltoLinks::SupportLink));
        m_linkEntries.append({//: open support website link text
                              QString::fromLatin1(QT_TRANSLATE_NOOP("PNSystemTray", "pnsystray.support.supportweb")),
                              "openSupportLink()", links.link(PeltoLinks::SupportLink)});
    }
}

void PNSystemTray::StartTrayRequest(const QUrl &url)
{
    if (!m_requests.contains(url))
        m_requests.append(url);
    m_requestHandler->addRequest(url);
}

QStringList PNSystemTray::selectiveStatusTexts() const
{
    QStringList texts;
    const int folders = m_selective.folders.size();
    if (folders == 1)
        texts.append(tr("1 folder could not be downloaded due to illegal characters for this filesystem"));
    else if (folders > 1)
        texts.append(tr("%1 folders could not be downloaded due to illegal characters for this filesystem").arg(folders));
    const int files = m_selective.files.size();
    if (files == 1)
        texts.append(tr("1 file could not be downloaded due to illegal characters for this filesystem"));
    else if (files > 1)
        texts.append(tr("%1 files could not be downloaded due to illegal characters for this filesystem").arg(files));
    return texts;
}
