// Starting a worker thread at the priority the program asks for. Qt runs a thread of
// QThread::IdlePriority under SCHED_IDLE on Linux: it gets a core only when nothing else
// wants one, so on a busy machine a backup or a checksum waits for as long as the machine
// stays busy. Nor can an ordinary user's thread leave SCHED_IDLE again (the kernel treats it
// as beyond nice 19). Such a thread runs at the lowest normal priority instead: Qt's lowest
// priority, which keeps the normal policy, and nice 19. It still gives way to everything
// else, yet keeps a share of the processor. Every other priority goes to Qt as it is.
#pragma once

#include <QThread>

namespace Platform {

// Starts `thread` (not running) at `priority`, from any thread.
void startThread(QThread *thread, QThread::Priority priority);

// The priority the program asked for when it started `thread`: for a thread started by
// startThread() at IdlePriority that is IdlePriority, although QThread::priority() reports
// the LowestPriority it runs at.
QThread::Priority threadPriority(const QThread *thread);

}
