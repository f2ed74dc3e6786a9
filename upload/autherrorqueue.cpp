/*
 * Keeps refused uploads in arrival order and finds the latest one parked for a path. The list
 * gives the order, the set tells whether an upload is parked, and two hashes keyed by absolute
 * path hold the latest upload and the number parked. enqueue(), dequeue() and remove() must change
 * all four together.
 */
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
    // Runs for an upload parked already too, so a second call changes its action but not its
    // place.
    upload->setAction(action);
}

UploadInstance *AuthErrorQueue::dequeue()
{
    if (m_queue.isEmpty())
        return nullptr;
    UploadInstance *upload = m_queue.takeFirst();
    m_parked.remove(upload);
    // The path must still be the one used in enqueue(), or the count and index entries under the
    // old path stay behind.
    const QString path = upload->file().absolutePath();
    // The oldest goes first, so a later upload of the same path still owns the index entry.
    auto count = m_parkedPerPath.find(path);
    if (count != m_parkedPerPath.end() && --count.value() > 0)
        return upload;
    m_parkedPerPath.remove(path);
    m_index.remove(path);
    return upload;
}

bool AuthErrorQueue::remove(UploadInstance *upload)
{
    if (!m_parked.remove(upload))
        return false;
    m_queue.removeAll(upload);
    const QString path = upload->file().absolutePath();
    auto count = m_parkedPerPath.find(path);
    if (count != m_parkedPerPath.end() && --count.value() > 0) {
        // Another upload of the path stays parked: the index names the latest of them.
        if (m_index.value(path) == upload) {
            // The upload has left the list by now, so the first match from the back is the latest
            // one still parked.
            for (int i = m_queue.size() - 1; i >= 0; --i) {
                if (m_queue.at(i)->file().absolutePath() == path) {
                    m_index.insert(path, m_queue.at(i));
                    break;
                }
            }
        }
        return true;
    }
    m_parkedPerPath.remove(path);
    m_index.remove(path);
    return true;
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
