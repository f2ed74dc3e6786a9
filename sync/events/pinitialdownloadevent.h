// The initial download event (type 1): fills a newly set-up sync folder from the service. It
// asks the request client for the listing of the whole remote sync folder, registers every
// listed folder in the folder cache (rows and directories), gathers every file whose current
// revision is complete into one inner download event and runs that event. When the listing
// holds no file at all it fetches the service's guide document into the folder instead (when
// the profile names one; without, there is nothing to fetch and the event succeeds).
//
//   start -> getFileListing --gotFolder/gotFile--> folder rows, inner download's items
//         --fileListingCompletedR--> inner download start --eventCompleted--> eventCompleted
//                                 or the guide --pdfDownloadded--> eventCompleted
//
// A failed listing, or an abort before it ended, ends the event unsuccessfully without
// starting the inner event. Made by the controller while the sync state is created; lives on
// the sync thread and owns its inner event. Logger "PSIDE".
#pragma once

#include "pabstractevent.h"
#include "pdownloadevent.h"

#include "psyncrequests.h"

#include "pdlq.h"

#include <QPointer>

namespace PSync {

class PInitialDownloadEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    // The uuid's text that the subscription reported when it started.
    explicit PInitialDownloadEvent(const QString &subscriptionUuid);
    ~PInitialDownloadEvent() override;

    bool start() override;
    bool abort() override;
    QString description() const override;
    int type() const override { return InitialDownload; }
    bool isLocalOrigin() const override { return false; }
    // The inner download event's answer; false without one.
    bool coversPath(const QString &path) const override;
    QUuid uuid() const override { return m_uuid; }
    bool succeeded() const override { return m_succeeded; }

    // The guide's file name in the sync folder; the white-label profile's unless set (tests).
    static void setGuideFileName(const QString &name);
    static QString guideFileName();

    PDownloadEvent *downloadEvent() const { return m_download; }

public slots:
    void addFolder(QString remotePath);
    void addFile(PDLq item);
    void fileListingCompleted(PSync::PSyncListRequest request, bool succeeded);
    void downloadEventCompleted();
    void pdfDownloaded(bool succeeded);

private:
    void endListing();
    void finish(bool succeeded);

    bool m_succeeded = false;
    QPointer<PDownloadEvent> m_download;
    QUuid m_uuid;
    PSyncListRequest m_request;
    bool m_listing = false;
    bool m_fetchingGuide = false;
    bool m_finished = false;
    QList<QMetaObject::Connection> m_listingConnections;
    QMetaObject::Connection m_guideAnswer;
};

}
