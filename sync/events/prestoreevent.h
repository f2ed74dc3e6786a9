// The restore event (type 8): a remote folder of the sync folder brought back to disk. It asks
// the request client for the folder's listing, registers the listed folders below it in the
// folder cache (rows and directories), gathers the listed files below it into one inner
// download event with their relative paths rebased onto the sync folder, and runs that
// event; an empty folder still gets its row. Its outcome is the inner event's.
//
//   start -> getFileListing --gotFolder/gotFile--> folder rows, inner download's items
//         --fileListingCompletedR--> inner download start --eventCompleted--> eventCompleted
//
// Made by the controller (a restore notification, a folder moved in from a name this system
// cannot hold, a share joined); lives on the sync thread and owns its inner event. Logger
// "PRSE".
#pragma once

#include "pabstractevent.h"
#include "pdownloadevent.h"

#include "psyncrequests.h"

#include "pdlq.h"

#include "pcommon/owner.h"

#include <QPointer>

namespace PNote {
class PNotification;
}

namespace PSync {

class PRestoreEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    explicit PRestoreEvent(const PNote::PNotification &notification);
    PRestoreEvent(const QUuid &uuid, const QString &remotePath);
    ~PRestoreEvent() override;

    bool start() override;
    bool abort() override;
    QString description() const override;
    int type() const override { return Restore; }
    bool isLocalOrigin() const override { return false; }
    // The inner download event's answers; false without one.
    bool coversPath(const QString &path) const override;
    bool coversPathsBelow(const QString &folder) const override;
    bool takeRenameHint(const QString &from, const QString &to) override;
    QUuid uuid() const override { return m_uuid; }
    bool succeeded() const override { return m_succeeded; }
    // The queue's name for downloadsCover.
    bool skipItemsBelow(const QString &folder) override { return downloadsCover(folder); }

    // Strictly below the restored folder's local path, letter case aside.
    bool isUnderRestorePath(const QString &localPath) const;
    // The inner download event drops its items below the folder (a share left); false
    // without one.
    bool downloadsCover(const QString &folder);

    QString remotePath() const { return m_remotePath; }
    QString localPath() const { return m_localPath; }
    PDownloadEvent *downloadEvent() const { return m_download; }

public slots:
    void gotFile(PDLq item);
    void gotFolder(QString remotePath);
    void fileListingCompleted(PSync::PSyncListRequest request, bool succeeded);
    void downloadCompleted();

private:
    void computePaths();
    void endListing();

    bool m_succeeded = false;
    QString m_localPath;
    QString m_remotePath;
    QString m_remoteRelativeFolder;
    QUuid m_uuid;
    QPointer<PDownloadEvent> m_download;
    PeltoCommon::Owner m_owner;
    PSyncListRequest m_request;
    bool m_listing = false;
    QList<QMetaObject::Connection> m_listingConnections;
};

}
