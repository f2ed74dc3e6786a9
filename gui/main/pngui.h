// The main window with its pages. Here only what the controller opens, wires and closes.
#pragma once

#include "../../app/accountinfo.h"
#include "../../download/pdlq.h"

#include <QWidget>

class PBackupScheduler;
class QCloseEvent;
namespace PDownload {
class PDownloadGuiModel;
}
namespace PUpload {
class PUploadModel;
}

class pnGui : public QWidget
{
    Q_OBJECT

public:
    enum Page { FirstPage = 0, SettingsPage = 3 };

    pnGui(PBackupScheduler *scheduler, PDownload::PDownloadGuiModel *downloads, PUpload::PUploadModel *uploads,
          QWidget *parent = nullptr);

    int currentPage() const { return m_page; }
    int listingRequests() const { return m_listingRequests; }

public slots:
    // Requests the remote browser's first listing.
    void init();
    // 3 is the settings page, any other value the first page.
    void showPage(int page);
    void clearDownloadQueueCompleted(PDownload::DownloadType type);
    void AccountInfoChanged(Pelto::AccountInfo info);
    void schedulingChangeOk(bool ok, bool scheduled);

signals:
    void clearDownloadsRequested(PDownload::DownloadType type);
    void windowClosedByUser();
    void pathScanRequest(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    int m_page = FirstPage;
    int m_listingRequests = 0;
};
