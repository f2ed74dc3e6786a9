// A listing of the remote tree fetched from the service with the browser's GET task and
// parsed, as the main window asks for a node's listing; applied to a node of the tree; and
// the requests the service recorded, as lines.
#pragma once

#include "getpftptask.h"
#include "pnfolder.h"
#include "treemodel.h"

#include "listingfixture.h"
#include "localservice.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QXmlStreamReader>

// False with a warning when the request fails or the reply does not parse.
inline bool fetchListing(const QString &path, QNetworkAccessManager *manager, PNFolder *folder)
{
    PFTP::GetPFTPTask task(path, manager);
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    if (!task.start() || !done.wait(20000) || !task.isSuccess()) {
        qWarning("listing of %s failed: %s", qPrintable(path), qPrintable(task.errorString()));
        return false;
    }
    QXmlStreamReader reader(task.result().toByteArray());
    *folder = PNFolder(&reader);
    folder->setPath(path);
    if (folder->hasError()) {
        qWarning("listing of %s does not parse: %s", qPrintable(path), qPrintable(folder->errorString()));
        return false;
    }
    return true;
}

// The node with its listing from the service applied, as the main window applies it; null
// (with a warning) when the listing failed.
inline treeItem *listedFromService(treeModel *model, treeItem *node, QNetworkAccessManager *manager)
{
    PNFolder folder;
    if (!node || !fetchListing(node->path(), manager, &folder))
        return nullptr;
    model->applyListing(node, model->indexOf(node), folder);
    return node;
}

// "METHOD path?query status" of each recorded request whose path starts with the prefix, sorted.
inline QStringList requestLines(LocalService &service, const QString &prefix)
{
    QStringList out;
    for (const LocalService::Request &request : service.requests()) {
        QStringList query;
        for (const auto &item : request.query)
            query << item.first + QLatin1Char('=') + item.second;
        if (request.path.startsWith(prefix))
            out << QStringLiteral("%1 %2?%3 %4").arg(request.method, request.path, query.join(QLatin1Char('&')))
                       .arg(request.status);
    }
    out.sort();
    return out;
}
