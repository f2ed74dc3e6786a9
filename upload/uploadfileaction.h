// What is happening to one upload; the upload table shows it in its State column.
#pragma once

#include <QMetaType>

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

}

Q_DECLARE_METATYPE(PUpload::UploadFileAction)
