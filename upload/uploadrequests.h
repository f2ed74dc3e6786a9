// What the upload engine sends to the service for one file: the hash post (does the service
// hold this content, whole or in part?) and the resumable multipart upload, with the file
// headers both carry after the request identity's own.
#pragma once

#include "pnflq.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

class RequestIdentity;
class pnUploadDevice;

namespace UploadRequests {

// Qt's ISO text of the UTC time followed by the zone text of the headers.
QString headerTimeText(qint64 secondsSinceEpoch);
// The same followed by "+00:00", as the body's fields carry it.
QString bodyTimeText(qint64 secondsSinceEpoch);
// Every UTF-8 byte but letters, digits, "-", ".", "_" and "~" as "%XX".
QByteArray encodedFileName(const QString &path);
// Base64 of the SHA-1 of a new UUID's text without braces: 28 characters.
QString newBoundary();

// PCreated, PModified, PMd5, PSize, px_csid and Content-Type, in that order.
void addFileHeaders(QNetworkRequest &request, const PNFLq &row, const RequestIdentity &identity);

// POST to the file's URL (already encoded) with "cphash=<md5>", empty body.
QNetworkRequest hashPost(const QString &fileUrl, const PNFLq &row, const RequestIdentity &identity);

// POST of `device` to the file's URL. With `offset` above 0 the body resumes there:
// Content-Length head + recordedSize + tail - offset and
// "Content-range: bytes offset-(recordedSize-1)/(head + recordedSize + tail)".
QNetworkRequest upload(const QString &fileUrl, const PNFLq &row, const pnUploadDevice &device,
                       const RequestIdentity &identity, qint64 offset = 0, qint64 recordedSize = 0);

}
