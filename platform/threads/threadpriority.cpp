#include "threadpriority.h"

#include "plog.h"

#include <QVariant>

#include <memory>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

namespace {

auto *priorityLog = plog::logger("ThreadPriority");

constexpr int kLowestNormalNice = 19;
// The priority asked for, kept on the thread object.
constexpr char kAskedPriority[] = "peltoAskedPriority";

}

void startThread(QThread *thread, QThread::Priority priority)
{
    Q_ASSERT(thread && !thread->isRunning());
    thread->setProperty(kAskedPriority, int(priority));
    if (priority != QThread::IdlePriority) {
        thread->start(priority);
        return;
    }
    // On the new thread before anything else runs there. The handler goes with its first
    // run: a thread started again later keeps the nice value of the thread that starts it.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        thread, &QThread::started, thread,
        [connection] {
            QObject::disconnect(*connection);
            const auto self = id_t(::syscall(SYS_gettid));
            if (::setpriority(PRIO_PROCESS, self, kLowestNormalNice) != 0)
                priorityLog->warn("Could not lower the priority of thread %1", int(self));
        },
        Qt::DirectConnection);
    thread->start(QThread::LowestPriority);
}

QThread::Priority threadPriority(const QThread *thread)
{
    const QVariant asked = thread->property(kAskedPriority);
    return asked.isValid() ? QThread::Priority(asked.toInt()) : thread->priority();
}

}
