/*
 * Builds the service addresses and requests that rename a remote item, and recognises the refusal
 * that calls for it. moveDirRequest picks the numbered names, has moveRequest build the rename on
 * top of moveUrl and remoteUrl, and leaves both requests with the error helper.
 */
#include "innermove.h"

#include "pnservererror.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "syncfilesystem.h"

#include <QUrlQuery>

namespace PSync {

bool isUniquePathException(const PNServerError &error)
{
    // Code and message must both match, since these codes also stand for other failures.
    const int code = error.code();
    if (code != 400 && code != 409 && code != 500)
        return false;
    return error.message().contains(QLatin1String("UniquePathException"))
        || error.message().contains(QLatin1String("UniqueFileException"));
}

QUrl remoteUrl(const QString &baseUrl, const QString &remotePath, const QList<QPair<QString, QString>> &query)
{
    QString path = remotePath;
    // Splitting "/a/b" as it is would give an empty first segment, which makes the address
    // invalid. Only one slash is removed, so "//a" still has an empty segment.
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    // The sync folder's paths go as percentEncodeForUrl gives them: "/" and ":" as they are.
    return serviceUrl(baseUrl, path.split(QLatin1Char('/')), query, ":");
}

QUrl moveUrl(const QString &baseUrl, const QString &from, const QString &to, bool folder)
{
    QUrl url = remoteUrl(baseUrl, from);
    if (!url.isValid())
        return url;
    QUrlQuery query;
    // The value is encoded beforehand because QUrlQuery expects it so: a bare "&" or "+" in a name
    // would not reach the service as itself.
    query.addQueryItem(folder ? QStringLiteral("mvDir") : QStringLiteral("mv"),
                       QString::fromLatin1(percentEncodeForUrl(to)));
    url.setQuery(query);
    return url;
}

QNetworkRequest moveRequest(const QString &baseUrl, const QString &from, const QString &to, bool folder,
                            const QNetworkRequest &headersFrom)
{
    // The copy brings the headers along; its address and content type are then replaced.
    QNetworkRequest request = headersFrom;
    request.setUrl(moveUrl(baseUrl, from, to, folder));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    return request;
}

void moveDirRequest(PftpErrorHelper *helper, bool folder, const QString &localPath, const QString &remotePath,
                    const QNetworkRequest &request)
{
    PftpErrorHelper::InnerMove move;
    move.localFrom = localPath;
    move.localTo = numberedFileName(localPath);
    move.remoteFrom = remotePath;
    move.remoteTo = numberedFileName(remotePath);
    move.isFolder = folder;
    // `request` serves twice: its headers go into the rename, and it is itself handed over
    // unchanged to be sent again.
    const QNetworkRequest inner =
        moveRequest(PNSettings::instance()->baseUrl(), move.remoteFrom, move.remoteTo, folder, request);
    helper->prepareInnerMove(move, request, inner);
}

// Carries over the names moveDirRequest chose, so they are not numbered a second time.
PSyncMoveRequest toMoveRequest(const PftpErrorHelper::InnerMove &move)
{
    PSyncMoveRequest request;
    request.localFrom = move.localFrom;
    request.localTo = move.localTo;
    request.remoteFrom = move.remoteFrom;
    request.remoteTo = move.remoteTo;
    request.isFolder = move.isFolder;
    return request;
}

}
