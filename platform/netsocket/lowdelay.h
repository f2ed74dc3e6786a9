// Nagle's algorithm off for the upload connections.
//
// Qt 5's HTTP layer leaves Nagle's algorithm on and writes a request's header and each piece
// of its body separately (the body reaches the network thread a piece at a time). Every
// upload's first body segment then waits for the service's delayed acknowledgement of the
// header, up to 40 ms on Linux and 200 ms on other systems, which caps small files at a few
// dozen per second. Qt offers no socket option for the manager's connections, so the uploader
// sets TCP_NODELAY on each new one when its TLS handshake completes: the manager's encrypted()
// reaches the engine thread through a blocking queued call, before any request byte is sent.
// (Uploads go over https only; a plain http connection, or one through a proxy, whose port is
// not the service's, keeps Nagle's algorithm.)
#pragma once

#include <QtGlobal>

namespace Platform {

struct LowDelayCount
{
    int connections = 0; // TCP connections of this process to the port
    int changed = 0;     // of these, the ones that had Nagle's algorithm on
};

// Sets TCP_NODELAY on every TCP connection of this process whose peer port is `port`. Other
// connections to that port are the process's own HTTP connections, which lose nothing by it;
// sockets that listen on or were accepted at that port are left as they are. Linux: the
// process's descriptors are read from /proc/self/fd.
LowDelayCount setLowDelayOnConnectionsTo(quint16 port);

}
