// The main window with its pages. Here only what the controller opens, wires and closes.
#pragma once

#include "accountinfo.h"
#include "pdlq.h"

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

    // The figures of a transfer direction as the transfers page shows them.
    struct TransferProgress
    {
        qint64 filesDone = 0;
        qint64 bytesDone = 0;
        qint64 filesTotal = 0;
        qint64 bytesTotal = 0;
        qint64 bytesPerSecond = 0;
        bool operator==(const TransferProgress &o) const
        {
            return filesDone == o.filesDone && bytesDone == o.bytesDone && filesTotal == o.filesTotal
                && bytesTotal == o.bytesTotal && bytesPerSecond == o.bytesPerSecond;
        }
    };
    TransferProgress uploadProgress() const { return m_uploadProgress; }
    TransferProgress downloadProgress() const { return m_downloadProgress; }

public slots:
    // Requests the remote browser's first listing.
    void init();
    // 3 is the settings page, any other value the first page.
    void showPage(int page);
    void clearDownloadQueueCompleted(PDownload::DownloadType type);
    void AccountInfoChanged(Pelto::AccountInfo info);
    void schedulingChangeOk(bool ok, bool scheduled);
    // Fed by the table models' bytesUpdated: files done, bytes done, files in total, bytes in
    // total, bytes per second.
    void uploadProgressSlot(qint64 filesDone, qint64 bytesDone, qint64 filesTotal, qint64 bytesTotal,
                            qint64 bytesPerSecond);
    void downloadProgressSlot(qint64 filesDone, qint64 bytesDone, qint64 filesTotal, qint64 bytesTotal,
                              qint64 bytesPerSecond);

signals:
    void clearDownloadsRequested(PDownload::DownloadType type);
    void windowClosedByUser();
    void pathScanRequest(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    int m_page = FirstPage;
    int m_listingRequests = 0;
    TransferProgress m_uploadProgress;
    TransferProgress m_downloadProgress;
};
