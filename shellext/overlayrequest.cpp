/*
 * Carries one overlay question from the asking thread to the worker through a queue of request
 * pointers, and the answer back through a mutex and wait condition that the request points to.
 */
#include "overlayrequest.h"

QString overlayKindName(int kind)
{
    switch (kind) {
    case OverlayKind::UpdatedOverlay:
        return QStringLiteral("UpdatedOverlay");
    case OverlayKind::WorkingOverlay:
        return QStringLiteral("WorkingOverlay");
    case OverlayKind::ErrorOverlay:
        return QStringLiteral("ErrorOverlay");
    case OverlayKind::ContextMenu:
        return QStringLiteral("ContextMenu");
    default:
        return QStringLiteral("INVALID");
    }
}

void askAndWait(PQueue<PTcpRequest *> *queue, PTcpRequest *request)
{
    Q_ASSERT(request->answer && request->done && request->lock);
    QMutexLocker own(request->lock);
    queue->append(request);
    while (!request->answer->answered)
        request->done->wait(request->lock);
}

bool askMember(PQueue<PTcpRequest *> *queue, qint64 kind, const QString &path)
{
    // These locals can be shared by pointer because askAndWait does not return before the answer
    // is written.
    PIconAnswer answer;
    QWaitCondition done;
    QMutex lock;
    PTcpRequest request;
    request.kind = kind;
    request.path = path;
    request.answer = &answer;
    request.done = &done;
    request.lock = &lock;
    askAndWait(queue, &request);
    return answer.member;
}

void answerRequest(PTcpRequest *request, const QString &path, bool member)
{
    QMutex *lock = request->lock;
    QWaitCondition *done = request->done;
    PIconAnswer *answer = request->answer;
    QMutexLocker locker(lock);
    answer->path = path;
    answer->member = member;
    answer->answered = true;
    // Woken with the mutex still held: the asker cannot return, and so end the life of the wait
    // condition, until the locker lets go.
    done->wakeAll();
}
