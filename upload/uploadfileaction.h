// What is happening to one upload; the upload table shows it in its State column.
#pragma once

#include <QMetaType>
#include <QString>

namespace PUpload {

enum UploadFileAction {
    Preparing = 0,
    Checksumming = 1,
    Uploading = 2,
    Queued = 3,
    Posting = 4,
    WaitingForOther = 6,
    PostRetryDelayed = 7,
    FileOpenDelayed = 8,
    FileChangingDelayed = 9,
    UploadRetryDelayed = 12,
    Aborting = 23,
    // Parked until new credentials arrive.
    AuthError = 25,
    // Parked until the account is unlocked.
    AccountLocked = 26,
};

// The State column's text of an action before translation (context "PUploadModel"); empty
// for an action the table does not list, and for PostRetryDelayed, which the table leaves
// blank although the uploader sets it.
const char *uploadFileActionText(int action);
// The action is a wait (for another upload, an open or changing file, a retry): the upload
// table moves such a row to its bottom.
bool isWaitingAction(int action);
// The text as shown: uploadFileActionText through the translation call.
QString uploadFileActionStateText(int action);


}

Q_DECLARE_METATYPE(PUpload::UploadFileAction)
