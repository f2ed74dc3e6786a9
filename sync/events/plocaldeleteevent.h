// The local delete event (type 5): a file or folder the user deleted from the sync folder,
// carried to the service as one delete request. Once the service confirms, the file's row or
// the cached folder with everything below it leaves the sync database; a refusal keeps them
// and ends the event unsuccessfully. A path that came back before the request goes out (and
// is not black-listed) is not deleted. The sync folder's root is never sent. Logger "PLDEL".
//
//   start --queued--> startDeleting
//     -> back again / nothing known: eventCompleted
//     -> busy kind 2, deletePath -> request client --deletedPath--> deletedPath -> eventCompleted
//
// Made on the sync thread by the sync controller, the clear-share event (which starts it
// itself as its inner event) or a confirm; whoever runs it owns it.
#pragma once

#include "pabstractevent.h"

#include "pfilesystemevent.h"
#include "psyncrequests.h"

#include <QFileInfo>

namespace PSync {

class PLocalDeleteEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    explicit PLocalDeleteEvent(const QString &path);
    explicit PLocalDeleteEvent(const PFSEvents::PFilesystemEvent &change);

    bool start() override;
    bool abort() override;
    QString description() const override;
    int type() const override { return LocalDelete; }
    bool isLocalOrigin() const override { return true; }
    // Nothing is at the path, or what is there is black-listed (it never synchronises).
    bool isReady() const override;
    bool succeeded() const override { return m_success; }

    // The path is the deleted one or lies below it (letter case counts): /S/a holds /S/a/b,
    // not /S/ab or /S/A/b.
    bool isUnderDeletedPath(const QString &path) const;
    QString path() const { return m_path; }
    QString absolutePath() const { return m_info.absoluteFilePath(); }
    // The request as it went out (empty before).
    PSyncDeleteRequest request() const { return m_request; }

signals:
    void deletePath(PSync::PSyncDeleteRequest request);

public slots:
    void startDeleting();
    void deletedPath(PSync::PSyncDeleteRequest request, bool succeeded);
    void finishEvent();

private:
    void send(const PSyncDeleteRequest &request);

    QString m_path;
    QFileInfo m_info;
    bool m_success = false;
    bool m_sent = false;
    bool m_finished = false;
    PSyncDeleteRequest m_request;
    QMetaObject::Connection m_answer;
    QMetaObject::Connection m_requestLink;
};

}
