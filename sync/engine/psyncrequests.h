// The request records that the sync engine hands to its request client by queued call,
// and that come back with the results: plain values, registered as meta-types.
#pragma once

#include "psyncclearsharerequest.h"

#include <QMetaType>
#include <QString>

namespace PSync {

// Listing of a remote folder.
struct PSyncListRequest
{
    QString localPath;  // local path that the listed folder corresponds to
    QString remotePath; // remote path of the folder to list
    QString identifier; // stamped on each record as its download queue id
};

// Create (or restore) a remote folder.
struct PSyncPostPathRequest
{
    QString localPath;
    QString remotePath;  // what a move-aside renames
    QString requestPath; // the remote path as sent
};

// Rename or move a remote path.
struct PSyncMoveRequest
{
    QString localFrom;
    QString localTo;
    QString remoteFrom;
    QString remoteTo;
    bool isFolder = false;
};

// Delete a remote file ("dl") or folder ("dlDir").
struct PSyncDeleteRequest
{
    QString localPath;
    QString remotePath;
    bool isFolder = false;
};

// Create a remote file from content the service already holds.
struct PSyncPostHashRequest
{
    QString path;       // the caller's; not sent
    QString remotePath; // of the file to create
    QString md5;
    qint64 modified = 0;
    qint64 created = 0;
    qint64 size = 0;
};

// Share a folder on the web side; the caller fills the two paths, the reply the rest.
struct PSyncShareRequest
{
    QString remotePath;
    QString localPath;
    bool succeeded = false;
    QString shareId;
    QString errorText; // "Unable to retrieve token", "Already shared" or the service's message
    QString token;     // filled in by the request client just before it sends
    QString webUrl;
};

// The result of the service's incomplete-file check.
struct PSyncIncompleteFileRequest
{
    qint32 fileCount = 0; // 0 when the check failed
    bool succeeded = false;
    QString errorText;
};

// Registered for queued calls; nothing sends or receives it.
struct PSyncConfirmRequest
{
    QString path;
};

// Registers the records for queued calls (idempotent).
void registerSyncRequestTypes();

}

Q_DECLARE_METATYPE(PSync::PSyncListRequest)
Q_DECLARE_METATYPE(PSync::PSyncPostPathRequest)
Q_DECLARE_METATYPE(PSync::PSyncMoveRequest)
Q_DECLARE_METATYPE(PSync::PSyncDeleteRequest)
Q_DECLARE_METATYPE(PSync::PSyncPostHashRequest)
Q_DECLARE_METATYPE(PSync::PSyncShareRequest)
Q_DECLARE_METATYPE(PSync::PSyncIncompleteFileRequest)
Q_DECLARE_METATYPE(PSync::PSyncConfirmRequest)
