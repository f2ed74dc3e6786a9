#include "autherrorqueue.h"

#include "uploadinstance.h"

namespace PUpload {

AuthErrorQueue::AuthErrorQueue(QObject *parent) : QObject(parent)
{
}

void AuthErrorQueue::enqueue(UploadInstance *upload, UploadFileAction action)
{
    if (!upload)
        return;
    if (!m_parked.contains(upload)) {
        const QString path = upload->file().absolutePath();
        m_queue.append(upload);
        m_parked.insert(upload);
        m_index.insert(path, upload);
        ++m_parkedPerPath[path];
    }
    upload->setAction(action);
}

UploadInstance *AuthErrorQueue::dequeue()
{
    if (m_queue.isEmpty())
        return nullptr;
    UploadInstance *upload = m_queue.takeFirst();
    m_parked.remove(upload);
    const QString path = upload->file().absolutePath();
    // The oldest goes first, so a later upload of the same path still owns the index entry.
    auto count = m_parkedPerPath.find(path);
    if (count != m_parkedPerPath.end() && --count.value() > 0)
        return upload;
    m_parkedPerPath.remove(path);
    m_index.remove(path);
    return upload;
}

bool AuthErrorQueue::hasPending() const
{
    return !m_queue.isEmpty();
}

UploadInstance *AuthErrorQueue::parkedFor(const QString &absolutePath) const
{
    return m_index.value(absolutePath);
}

}
