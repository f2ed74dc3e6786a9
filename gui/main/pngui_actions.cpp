// The Restore page's context menu and the restore launch through the download wizard; the
// Backup page's folder removal and exclusion dialog.
#include "pngui.h"
#include "ui_pngui.h"

// Not built yet: these do nothing.
void pnGui::contextMenuRequestedList(const QPoint &) {}
void pnGui::tableviewSelectionChanged(const QItemSelection &, const QItemSelection &) {}
void pnGui::menuRequestDirectDownload() {}
void pnGui::on_startDownloadButton_clicked() {}
void pnGui::launchDownloadContinueWindow(const QModelIndexList &, bool) {}
void pnGui::downloadRevisionRequest(const QModelIndex &) {}
void pnGui::menuRequestExcludeMountpoint() {}
void pnGui::launchExcludeGuiAtPath(const QString &) {}
void pnGui::on_pushButton_2_clicked() {}
void pnGui::on_pushButton_3_clicked() {}
