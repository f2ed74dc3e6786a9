/*
 * Turns download error codes into the texts shown to people and written to logs, and groups the
 * codes that mean a file is gone from the server. Both functions are stateless and take a plain
 * int, so a number outside the enum is accepted too.
 */
#include "downloadtypes.h"

namespace PDownload {

QString downloadErrorToString(int error)
{
    switch (error) {
    // Code 0 reads "No Error"; the text "NoDownloadError" comes from the default branch instead,
    // so the two can be told apart in a log.
    case NoDownloadError:
        return QStringLiteral("No Error");
    case UnknownDownloadError:
        return QStringLiteral("UnknownDownloadError");
    case AbortedDueToPauseError:
        return QStringLiteral("AbortedDueToPauseError");
    case AbortedDueToClearError:
        return QStringLiteral("AbortedDueToClearError");
    case AbortedDueToQuitError:
        return QStringLiteral("AbortedDueToQuitError");
    case InvalidUrlError:
        return QStringLiteral("InvalidUrlError");
    case TimeoutError:
        return QStringLiteral("TimeoutError");
    case PartialDownloadError:
        return QStringLiteral("PartialDownloadError");
    case PrepareExistingFileError:
        return QStringLiteral("PrepareExistingFileError");
    case StoppingDownloadError:
        return QStringLiteral("StoppingDownloadError");
    // From here on the texts are partly sentences and partly identifiers, so a text cannot be
    // derived from its enumerator's name.
    case InvalidDataError:
        return QStringLiteral("Invalid data in received file");
    case InvalidNumberOfBytesError:
        return QStringLiteral("Received invalid number of bytes");
    case FileNotFoundOnServerError:
        return QStringLiteral("File not found on server");
    case AccountLockedError:
        return QStringLiteral("Account locked");
    case WrongBytesOnServerError:
        return QStringLiteral("Wrong bytes on server");
    case PhysicalFileMissingError:
        return QStringLiteral("The server did not have the physical file");
    // This text, like those of codes 20 and 21, lacks the enumerator's "Error" ending.
    case ServerHasWrongNumberOfBytesError:
        return QStringLiteral("ServerHasWrongNumberOfBytes");
    case NoFileOnServerError:
        return QStringLiteral("No file on server");
    case AuthenticationError:
        return QStringLiteral("AuthenticationError");
    case LocalVersionChangedWhileDownloading:
        return QStringLiteral("LocalVersionChangedWhileDownloading");
    case FailedMoveToOriginalLocationError:
        return QStringLiteral("FailedMoveToOriginalLocation");
    case FileMissingAfterDownloadError:
        return QStringLiteral("FileMissingAfterDownload");
    case RootDisappearedDownloadError:
        return QStringLiteral("RootDisappearedDownloadError");
    case FileHasMovedAfterDownloadError:
        return QStringLiteral("FileHasMovedAfterDownloadError");
    default:
        return QStringLiteral("NoDownloadError");
    }
}

bool isFileMissingOnServer(int error)
{
    // Neighbouring server errors stay out: WrongBytesOnServerError (14) and NoFileOnServerError
    // (17) both give false.
    return error == FileNotFoundOnServerError || error == PhysicalFileMissingError;
}

}
