// Reads the local rows of one backup folder in chunks for the device check, on the thread of
// the backup database's object (the engine thread in the program), so that the thread of the
// check never waits for a long query.
//
// Created by the check on its own thread and moved to the database object's thread; the check
// deletes it with deleteLater(). Each readChunk() answers once with chunkRead(); an answer
// that arrives after the check is gone goes nowhere (the connection ends with the check).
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

public slots:
    void readChunk(int afterId, int max);

private:
    PNMPL m_folder;
};
