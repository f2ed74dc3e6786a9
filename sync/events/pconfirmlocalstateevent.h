// The confirm local state event (type 13): the quick check, after a full confirmation, that
// the sync folder still matches the sync database. It scans the folder, reads the database's
// synchronised files and the folder cache, and compares the two views by the full
// confirmation's keys (set equality only). It queues nothing and changes nothing; a
// difference makes it fail, and the controller then runs a full confirmation. Blocked paths
// are counted (this scan does not skip them), names are not repaired, and a sync folder that
// is missing or not a folder fails the check. Logger "PCONFLCL".
//
//   start --queued--> startComparing (database, scan, compare) --queued--> eventCompleted
//
// Made by the sync controller on the sync thread; the queue owns it until it hands it over.
#pragma once

#include "confirmentries.h"
#include "pabstractevent.h"

#include <QSet>

namespace PSync {

class PConfirmLocalStateEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    explicit PConfirmLocalStateEvent(const QUuid &uuid);

    bool start() override;
    // Marks the event aborted; the comparison is one step and still runs.
    bool abort() override;
    QString description() const override;
    int type() const override { return LocalConfirm; }
    bool isLocalOrigin() const override { return true; }
    bool coversPath(const QString &) const override { return false; }
    bool coversPathsBelow(const QString &) const override { return false; }
    QUuid uuid() const override { return m_stateUuid; }
    bool succeeded() const override { return m_success; }

    int fileCount() const { return fsFiles.size(); }
    int folderCount() const { return fsFolders.size(); }

public slots:
    void startComparing();
    void loadDatabaseData();
    void loadFilesystemData();

private:
    void scanFolder(const QString &folder);

    bool m_success = false;
    QUuid m_stateUuid;
    QSet<QString> fsFolders;
    QSet<QString> dbFolders;
    // Only the keys are kept: the check asks for set equality and names no path.
    QSet<ConfirmKey> dbFiles;
    QSet<ConfirmKey> fsFiles;
};

}
