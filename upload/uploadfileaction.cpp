/*
 * Turns an action number into the table's text, as a source literal or translated, and tells
 * waiting actions from the rest. The parameters are plain ints, so a number outside the
 * enumeration is accepted and gives an empty text and false.
 */
#include "uploadfileaction.h"

#include <QCoreApplication>

namespace PUpload {

const char *uploadFileActionText(int action)
{
    switch (action) {
    case Preparing:
        // The macro yields the literal unchanged and marks it for the translation tools. Its
        // context has to equal the one in uploadFileActionStateText(), or the lookup finds no
        // translation.
        return QT_TRANSLATE_NOOP("PUploadModel", "Preparing...");
    case Checksumming:
        return QT_TRANSLATE_NOOP("PUploadModel", "Checksumming");
    case Uploading:
        return QT_TRANSLATE_NOOP("PUploadModel", "Uploading...");
    case Queued:
        return QT_TRANSLATE_NOOP("PUploadModel", "Queued...");
    case Posting:
        return QT_TRANSLATE_NOOP("PUploadModel", "Posting...");
    case WaitingForOther:
        return QT_TRANSLATE_NOOP("PUploadModel", "Waiting for other...");
    case FileOpenDelayed:
        return QT_TRANSLATE_NOOP("PUploadModel", "File is open. Delayed...");
    case FileChangingDelayed:
        return QT_TRANSLATE_NOOP("PUploadModel", "File is changing. Delayed");
    case UploadRetryDelayed:
        return QT_TRANSLATE_NOOP("PUploadModel", "Error2. Retrying soon...");
    case Aborting:
        return QT_TRANSLATE_NOOP("PUploadModel", "Aborting");
    case AuthError:
        return QT_TRANSLATE_NOOP("PUploadModel", "AuthError...");
    case AccountLocked:
        return QT_TRANSLATE_NOOP("PUploadModel", "Account Locked...");
    default:
        return "";
    }
}

bool isWaitingAction(int action)
{
    return action == WaitingForOther || action == FileOpenDelayed || action == FileChangingDelayed
        || action == UploadRetryDelayed;
}

}

namespace PUpload {

QString uploadFileActionStateText(int action)
{
    const char *text = uploadFileActionText(action);
    // An empty text skips the lookup: PostRetryDelayed (7) falls to the default branch above and
    // comes out as an empty QString.
    return *text ? QCoreApplication::translate("PUploadModel", text) : QString();
}

}
