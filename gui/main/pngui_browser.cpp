// The Restore page's remote browser: listings fetched on demand and merged into the tree,
// the crumb trail, navigation by clicks, search result sets and sharing.
#include "pngui.h"
#include "ui_pngui.h"

void pnGui::NetConnected()
{
    m_netConnected = true;
    if (!m_remoteTreeCreated)
        init();
}

// Not built yet: no listing is asked for and these do nothing.
void pnGui::init() {}
void pnGui::requestListing(const QString &) {}
void pnGui::getPath(const QString &, const QModelIndex &) {}
void pnGui::getFile(const QString &, const QModelIndex &) {}
void pnGui::got_xml() {}
void pnGui::gotXmlForPath(const PNFolder &) {}
void pnGui::updateListModel(treeItem *, const QModelIndex &) {}
void pnGui::b_BreadCrumbClicked(int) {}
void pnGui::listDoubleclicked(const QModelIndex &) {}
void pnGui::doubleclicked(const QModelIndex &) {}
void pnGui::listClicked(const QModelIndex &) {}
void pnGui::search_searchResultReady(const QList<PNFile *> &, bool, const QString &) {}
void pnGui::search_extraSearchRequested() {}
void pnGui::search_extraSearchResultReady(const QList<PNFile *> &, bool, const QString &) {}
void pnGui::shareLinkClicked(int) {}
void pnGui::menuRequestShare() {}
void pnGui::getShareRequestPrepare(const QString &, bool) {}
void pnGui::gotShareInformation(const QString &, const QString &, bool, bool) {}
void pnGui::shareDialogWindowLaunchRequestedByFiledetailDialog(const QModelIndex &, treeItem *) {}
void pnGui::stopSharingRequested(const QModelIndex &, treeItem *) {}
