// What happened to a row of the download table, and why a download failed.
#pragma once

#include "pdlq.h"

#include <QMetaType>
#include <QString>

namespace PDownload {

// The second argument of the downloader's updatedDownload; 3 is what the table gives a new row.
enum DownloadFileAction {
    DownloadConfirming = 0,
    DownloadDownloading = 1,
    DownloadAuthError = 2,
    DownloadQueued = 3,
    DownloadCompletedAction = 4,
    DownloadFailed = 5,
};

// The outcome of one download; the texts are what logs, the error log and the table show.
enum DownloadError {
    NoDownloadError = 0,
    UnknownDownloadError = 1,
    AbortedDueToPauseError = 2,
    AbortedDueToClearError = 3,
    AbortedDueToQuitError = 4,
    InvalidUrlError = 5,
    TimeoutError = 6,
    PartialDownloadError = 7,
    PrepareExistingFileError = 8,
    StoppingDownloadError = 9,
    InvalidDataError = 10,
    InvalidNumberOfBytesError = 11,
    FileNotFoundOnServerError = 12,
    AccountLockedError = 13,
    WrongBytesOnServerError = 14,
    PhysicalFileMissingError = 15,
    ServerHasWrongNumberOfBytesError = 16,
    NoFileOnServerError = 17,
    AuthenticationError = 18,
    LocalVersionChangedWhileDownloading = 19,
    FailedMoveToOriginalLocationError = 20,
    FileMissingAfterDownloadError = 21,
    LocalFolderGoneError = 22,
    RootDisappearedDownloadError = 23,
    FileHasMovedAfterDownloadError = 24,
};

// Code 22 and every code outside the table read "NoDownloadError".
QString downloadErrorToString(int error);
// The file is gone on the server: codes 12 and 15.
bool isFileMissingOnServer(int error);

}

Q_DECLARE_METATYPE(PDownload::DownloadFileAction)
Q_DECLARE_METATYPE(PDownload::DownloadError)
Q_DECLARE_METATYPE(PDownload::DownloadType)
