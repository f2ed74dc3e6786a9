// Name conflicts on the service: recognising the service's refusal because the destination
// exists, and preparing the inner move that first renames the item in the way.
#pragma once

#include "psyncrequests.h"

#include "pftperrorhelper.h"

#include <QNetworkRequest>
#include <QString>

class PNServerError;

namespace PSync {

// The service refused because the destination directory or file exists: code 400, 409 or
// 500 with "UniquePathException" or "UniqueFileException" in the message.
bool isUniquePathException(const PNServerError &error);

// Prepares, on the handler's error helper, the move of the remote item R (and of the local
// item L) to its numbered name, and keeps `request` to send again afterwards. The move
// goes to the settings' server base URL. Nothing is sent.
void moveDirRequest(PftpErrorHelper *helper, bool folder, const QString &localPath, const QString &remotePath,
                    const QNetworkRequest &request);

// The address that moves the remote path `from` to `to` below the base URL: every segment
// of `from` encoded, and the query item "mvDir" (folder) or "mv" (file) = `to`, a path
// whose "/" and ":" stay as they are while everything else ("+", "&", "=" too) is encoded.
QUrl moveUrl(const QString &baseUrl, const QString &from, const QString &to, bool folder);

// The request to that address: POST, "application/octet-stream", the headers of `headersFrom`.
QNetworkRequest moveRequest(const QString &baseUrl, const QString &from, const QString &to, bool folder,
                            const QNetworkRequest &headersFrom = QNetworkRequest());

// The address of a remote path below the base URL, each segment encoded, with the query
// items encoded so that no value can add an item; invalid for "", "." or ".." segments.
QUrl remoteUrl(const QString &baseUrl, const QString &remotePath, const QList<QPair<QString, QString>> &query = {});

PSyncMoveRequest toMoveRequest(const PftpErrorHelper::InnerMove &move);

}
