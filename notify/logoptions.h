// The log option bits: each group of trace lines is written only while its bit is set.
#pragma once

namespace PNote {

enum LogOption {
    LogKeepAlive = 2,
    LogHandshake = 4,
    LogStates = 8,
    LogCredentials = 16,
    LogConnection = 32,
    LogFrames = 64,
    LogMessages = 128,
};

}
