// The download queue's logger "DLQ", shared by the files of PDownloadQueue.
#pragma once

#include "plog.h"

namespace PDownload {

plog::Logger *queueLog();

}
