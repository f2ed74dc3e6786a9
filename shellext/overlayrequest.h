// The records of one overlay question on its way from an asking (Explorer) thread to the
// link worker and back, and the rule by which the answer is handed over.
//
// The asker owns the request, its answer, its mutex and its wait condition (all on its own
// stack); it holds its mutex from before it queues the request until it waits, and waits
// until `answered` is set. The worker writes the answer, sets `answered` and wakes under
// that same mutex, and never touches the request afterwards. So an answer given before the
// asker waits is not lost, and a spurious wake-up does not end the wait.
//
// Lock order: the asker takes its own mutex and, inside it, the queue's mutex for the
// append only; the worker takes the queue's mutex alone to take a request and the request's
// mutex alone to answer it.
#pragma once

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <functional>

// The kind of an overlay identifier and of its questions; the first three equal the item
// states that the main program answers, so an item is a member when the answer equals it.
namespace OverlayKind {
enum : qint64 {
    UpdatedOverlay = 1,
    WorkingOverlay = 2,
    ErrorOverlay = 3,
    ContextMenu = 4,
};
}

// "UpdatedOverlay", "WorkingOverlay", "ErrorOverlay", "ContextMenu"; "INVALID" otherwise.
QString overlayKindName(int kind);

// A list guarded by its own mutex, oldest first. Once registered with the worker a queue
// belongs to it; the worker installs a wake-up that the first item of an empty queue calls,
// so a question does not wait for the worker's next tick.
template <typename T>
class PQueue
{
public:
    void append(const T &item) { appendAll(QList<T>{item}); }
    // All items under one hold of the mutex: the worker takes them in one go.
    void appendAll(const QList<T> &items)
    {
        std::function<void()> wake;
        {
            QMutexLocker locker(&m_mutex);
            if (m_items.isEmpty())
                wake = m_wake;
            m_items.append(items);
        }
        if (wake)
            wake();
    }
    bool takeFirst(T *item)
    {
        QMutexLocker locker(&m_mutex);
        if (m_items.isEmpty())
            return false;
        *item = m_items.takeFirst();
        return true;
    }
    QList<T> takeAll()
    {
        QMutexLocker locker(&m_mutex);
        QList<T> all;
        all.swap(m_items);
        return all;
    }
    bool isEmpty() const
    {
        QMutexLocker locker(&m_mutex);
        return m_items.isEmpty();
    }
    void setWake(std::function<void()> wake)
    {
        QMutexLocker locker(&m_mutex);
        m_wake = std::move(wake);
    }

private:
    mutable QMutex m_mutex;
    QList<T> m_items;
    std::function<void()> m_wake;
};

struct PIconAnswer
{
    QString path;          // written by the worker: the path of the query that answered
    bool member = false;   // written by the worker
    bool answered = false; // false until the worker has written the answer
};

struct PTcpRequest
{
    qint64 kind = 0;
    qint64 seq = 0; // 0 when queued; the worker writes the query's sequence number
    QString path;   // absolute, "/" separators
    PIconAnswer *answer = nullptr;
    QWaitCondition *done = nullptr;
    QMutex *lock = nullptr;
};

// The asker's side: queues `request` on `queue` and blocks until the worker has answered.
// The wait has no limit of its own: the worker answers every request it takes (from its
// cache, by the main program, on its time-out, or when the link drops).
void askAndWait(PQueue<PTcpRequest *> *queue, PTcpRequest *request);

// One whole question: a request of `kind` about `path` with its answer, mutex and wait
// condition on this stack, queued and waited for as askAndWait does; answers `member`.
bool askMember(PQueue<PTcpRequest *> *queue, qint64 kind, const QString &path);

// The worker's side: writes the answer and wakes the asker. `request` must not be touched
// afterwards: the asker frees it.
void answerRequest(PTcpRequest *request, const QString &path, bool member);

Q_DECLARE_METATYPE(PQueue<PTcpRequest *> *)
