// A listing of the remote tree fetched from the service with the browser's GET task and
// parsed, as the main window asks for a node's listing.
#pragma once

#include "getpftptask.h"
#include "pnfolder.h"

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
