// The time constants of the notification connection, in milliseconds. The defaults are
// the library's own; tests and special deployments hand in other values before start().
#pragma once

#include "pnoteglobal.h"

namespace PNote {

struct PNOTE_EXPORT Intervals
{
    // A ping this long after the subscription and after every pong.
    int pingIntervalMs = 7000;
    // No pong within this long after a ping drops the connection.
    int pingTimeoutMs = 14000;
    // A connection attempt still in host lookup or TCP connect this long is aborted.
    int connectTimeoutMs = 5000;
    // A connection that is not subscribed this long after the attempt began (stalled TLS
    // handshake, upgrade reply or subscription reply) is dropped.
    int subscribeDeadlineMs = 14000;
    // Reconnection delays: floor, growth per attempt, cap, and the two jitter values.
    int delayFloorMs = 2000;
    int delayStepMs = 6000;
    int delayCapMs = 60000;
    int jitterLowMs = -2000;
    int jitterHighMs = -1000;
};

}
