/*
 * Builds the two kinds of network request for one file as QNetworkRequest values; sending them is
 * left to the caller. Both start from an already encoded URL and pass through addFileHeaders(),
 * which lets the identity add its headers first and then sets the file's own. upload() afterwards
 * adds the length, the range of a resumed body and the multipart content type. The functions share
 * no state.
 */
#include "uploadrequests.h"

#include "pnuploaddevice.h"

#include "requestidentity.h"
#include "pcommon/timetext.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>
#include <QUuid>

namespace UploadRequests {

namespace {

// Qt ends the ISO text of a UTC time with "Z", so 0 gives 1970-01-01T00:00:00Z before a caller
// appends its zone text.
QString isoUtc(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC).toString(Qt::ISODate);
}

}

QString headerTimeText(qint64 secondsSinceEpoch)
{
    return isoUtc(secondsSinceEpoch) + PeltoCommon::timeZoneToString(0);
}

QString bodyTimeText(qint64 secondsSinceEpoch)
{
    return isoUtc(secondsSinceEpoch) + QStringLiteral("+00:00");
}

QByteArray encodedFileName(const QString &path)
{
    return path.toUtf8().toPercentEncoding();
}

QString newBoundary()
{
    const QByteArray uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    return QString::fromLatin1(QCryptographicHash::hash(uuid, QCryptographicHash::Sha1).toBase64());
}

void addFileHeaders(QNetworkRequest &request, const PNFLq &row, const RequestIdentity &identity)
{
    identity.addHeaders(request);
    request.setRawHeader("PCreated", headerTimeText(row.created()).toLatin1());
    request.setRawHeader("PModified", headerTimeText(row.modified()).toLatin1());
    request.setRawHeader("PMd5", row.md5().toLatin1());
    request.setRawHeader("PSize", QByteArray::number(row.size()));
    request.setRawHeader("px_csid", identity.clientIdHeader());
    request.setRawHeader("Content-Type", "application/octet-stream");
}

QNetworkRequest hashPost(const QString &fileUrl, const PNFLq &row, const RequestIdentity &identity)
{
    QByteArray text = fileUrl.toLatin1();
    // A URL that already carries a query gets a further parameter, since a second "?" would become
    // part of the value before it.
    text += text.contains('?') ? '&' : '?';
    text += "cphash=" + row.md5().toLatin1();
    QNetworkRequest request(QUrl::fromEncoded(text, QUrl::StrictMode));
    addFileHeaders(request, row, identity);
    return request;
}

QNetworkRequest upload(const QString &fileUrl, const PNFLq &row, const pnUploadDevice &device,
                       const RequestIdentity &identity, qint64 offset, qint64 recordedSize)
{
    QNetworkRequest request(QUrl::fromEncoded(fileUrl.toLatin1(), QUrl::StrictMode));
    addFileHeaders(request, row, identity);
    // The multipart bytes around the file's content. With head 200, tail 50, recordedSize 1000 and
    // offset 400, the length is 850 and the range reads "bytes 400-999/1250".
    const qint64 frame = device.head().size() + device.tail().size();
    if (offset > 0) {
        request.setHeader(QNetworkRequest::ContentLengthHeader, frame + recordedSize - offset);
        request.setRawHeader("Content-range", "bytes " + QByteArray::number(offset) + '-'
                                                  + QByteArray::number(recordedSize - 1) + '/'
                                                  + QByteArray::number(frame + recordedSize));
    } else {
        request.setHeader(QNetworkRequest::ContentLengthHeader, device.size());
    }
    // Must come after addFileHeaders(): it replaces the application/octet-stream set there.
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + device.boundary().toLatin1());
    return request;
}

}
