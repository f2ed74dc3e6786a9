// The local folder added event (type 10): a folder the user made in the sync folder, created
// on the service by one create-folder request. The folder gets its row and cache entry first;
// once the service confirms, an empty folder is up to date at once (row and cache), one with
// content keeps its state for the work inside it; a refusal takes the folder out of the
// cache and the database again. A folder already synchronised is skipped. Logger "PLFA".
//
//   start --queued--> startAddingFolderToRemote
//     -> already up to date / gone again: eventCompleted
//     -> row, postPath -> request client --postedPath--> completedAddingFolderToRemote
//   -> eventCompleted
//
// Made on the sync thread by the sync controller, the share filter or a confirm; whoever
// runs it owns it.
#pragma once

#include "pabstractevent.h"

#include "psyncrequests.h"

namespace PSync {

class PLocalFolderAdded : public PAbstractEvent
{
    Q_OBJECT
public:
    explicit PLocalFolderAdded(const QString &localPath);

    bool start() override;
    bool abort() override;
    QString description() const override;
    int type() const override { return LocalFolderAdded; }
    // False when the folder cache holds the folder (exactly so) as up to date.
    bool isValid() const override;
    bool isLocalOrigin() const override { return true; }
    bool succeeded() const override { return m_success; }

    QString path() const { return m_localPath; }
    PSyncPostPathRequest request() const { return m_request; }

public slots:
    void startAddingFolderToRemote();
    void completedAddingFolderToRemote(PSync::PSyncPostPathRequest request, bool succeeded);
    void triggeredInnerMove(PSync::PSyncMoveRequest request);
    void finishEvent();

private:
    bool isSynchronised() const;

    PSyncPostPathRequest m_request;
    // True until started: an event the queue skips counts as done.
    bool m_success = true;
    QString m_localPath;
    bool m_sent = false;
    bool m_finished = false;
    QMetaObject::Connection m_answer;
};

}
