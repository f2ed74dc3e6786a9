// What happened to a row of the download table, and why a download failed.
#pragma once

#include "pdlq.h"

#include <QMetaType>

namespace PDownload {

enum DownloadFileAction {
    DownloadPreparing = 0,
    DownloadStarted = 1,
    DownloadProgress = 2,
    DownloadCompleted = 3,
    DownloadFailed = 4,
};

enum DownloadError {
    NoDownloadError = 0,
    NetworkDownloadError = 1,
    ChecksumDownloadError = 2,
    SizeDownloadError = 3,
    LocalFileDownloadError = 4,
};

}

Q_DECLARE_METATYPE(PDownload::DownloadFileAction)
Q_DECLARE_METATYPE(PDownload::DownloadError)
Q_DECLARE_METATYPE(PDownload::DownloadType)
