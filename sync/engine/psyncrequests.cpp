#include "psyncrequests.h"

namespace PSync {

void registerSyncRequestTypes()
{
    qRegisterMetaType<PSyncListRequest>("PSync::PSyncListRequest");
    qRegisterMetaType<PSyncPostPathRequest>("PSync::PSyncPostPathRequest");
    qRegisterMetaType<PSyncMoveRequest>("PSync::PSyncMoveRequest");
    qRegisterMetaType<PSyncPostHashRequest>("PSync::PSyncPostHashRequest");
}

}
