/*
 * Registers the request records with Qt's meta-type system, which must happen before the first
 * queued call carries one.
 */
#include "psyncrequests.h"

namespace PSync {

void registerSyncRequestTypes()
{
    // The names must match the spelling in the signal and slot signatures, because Qt looks up
    // queued argument types by that text.
    qRegisterMetaType<PSyncListRequest>("PSync::PSyncListRequest");
    qRegisterMetaType<PSyncPostPathRequest>("PSync::PSyncPostPathRequest");
    qRegisterMetaType<PSyncMoveRequest>("PSync::PSyncMoveRequest");
    qRegisterMetaType<PSyncDeleteRequest>("PSync::PSyncDeleteRequest");
    qRegisterMetaType<PSyncConfirmRequest>("PSync::PSyncConfirmRequest");
    qRegisterMetaType<PSyncPostHashRequest>("PSync::PSyncPostHashRequest");
    qRegisterMetaType<PSyncShareRequest>("PSync::PSyncShareRequest");
    qRegisterMetaType<PSyncIncompleteFileRequest>("PSync::PSyncIncompleteFileRequest");
    registerClearShareRequestType();
}

}
