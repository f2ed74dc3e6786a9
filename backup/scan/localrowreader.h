// Reads the local rows of one backup folder in chunks for the device check, and sets the rows
// the service lacks back for upload, on the thread of the backup database's object (the engine
// thread in the program), so that the thread of the check never waits for a long query or for
// the store's lock while such a query holds it.
//
// Created by the check on its own thread and moved to the database object's thread; the check
// deletes it with deleteLater(). Calls are answered in the order they were made: each
// readChunk() once with chunkRead(), each markForUpload() once with marked(). An answer that
// arrives after the check is gone goes nowhere (the connection ends with the check).
#pragma once

#include "backupconfirmdbfile.h"
#include "pnmpl.h"

#include <QList>
#include <QObject>

class LocalRowReader : public QObject
{
    Q_OBJECT

public:
    explicit LocalRowReader(const PNMPL &folder, QObject *parent = nullptr);

signals:
    // At most `max` rows of the folder whose id is above the asked one, by id; empty at the
    // end (or when the query failed, which the backup database logs).
    void chunkRead(QList<BackupConfirmDbFile> rows);
    // The rows of a markForUpload(), of which `failed` could not be changed.
    void marked(int failed);

public slots:
    void readChunk(int afterId, int max);
    // Revision 0 for each row id: the next scan queues those files for upload again.
    void markForUpload(QList<int> rowIds);

private:
    PNMPL m_folder;
};
