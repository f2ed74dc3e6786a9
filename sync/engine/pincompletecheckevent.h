// The sync event (type 19) that has the service's incomplete-file check run, looks every
// reported file up in the sync database and uploads again, forced, those the database
// holds as up to date. Lives on the sync thread in the sync event queue; completes once:
// after a failed check, after a check that found nothing, or after its upload event.
//
//   start --StartIncompleteCheckRequest--> request client
//         --incompleteFileFound--> addedIncompleteFile (Updated files kept)
//         --incompleteCheckRequestcompleted--> finishedIncompleteCheck
//         --> forced upload event --eventCompleted--> uploadEventCompleted --> eventCompleted
#pragma once

#include "pabstractevent.h"
#include "psyncrequests.h"

#include "psyncfile.h"

#include <QList>
#include <QPointer>
#include <QUuid>

namespace PSync {

class PIncompleteCheckEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    // upToDate: the sync state was confirmed up to the uuid; kept, not read.
    PIncompleteCheckEvent(const QUuid &uuid, bool upToDate);
    ~PIncompleteCheckEvent() override;

    bool start() override;
    bool abort() override { return true; }
    QString description() const override { return QStringLiteral("IncompleteCheck"); }
    int type() const override { return IncompleteCheck; }
    bool isValid() const override { return true; }
    bool isLocalOrigin() const override { return false; }
    bool coversPath(const QString &) const override { return false; }
    bool coversPathsBelow(const QString &) const override { return false; }
    bool isReady() const override { return true; }
    QUuid uuid() const override { return m_uuid; }
    bool succeeded() const override { return true; }

    bool isUpToDate() const { return m_upToDate; }
    // The reported files the database holds as up to date, in the order reported.
    QList<PSyncFile> files() const { return m_files; }
    // The forced upload once it is made; owned by this event.
    PAbstractEvent *uploadEvent() const { return m_upload; }

public slots:
    void addedIncompleteFile(QString remotePath);
    void finishedIncompleteCheck(PSync::PSyncIncompleteFileRequest result);
    void uploadEventCompleted();

private:
    // A forced upload event of the files.
    PAbstractEvent *makeUploadEvent() const;
    void finish();

    QUuid m_uuid;
    bool m_upToDate;
    QList<PSyncFile> m_files;
    QPointer<PAbstractEvent> m_upload;
    bool m_finished = false;
};

}
