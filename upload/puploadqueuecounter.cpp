/*
 * Keeps three plain counts and answers from them whether a stage may start one more instance. With
 * a maximum of 4, three posts and one upload refuse a further post or upload until release()
 * lowers one of the counts, while a checksum is judged by its own count alone.
 */
#include "puploadqueuecounter.h"

#include <QMetaObject>

namespace PUpload {

PUploadQueueCounter::PUploadQueueCounter(int maximum, QObject *parent) : QObject(parent), m_maximum(maximum) {}

bool PUploadQueueCounter::tryTake(int stage)
{
    switch (stage) {
    case Checksum:
        if (m_checksums > 0)
            return false;
        ++m_checksums;
        return true;
    case Post:
        if (full() || m_uploads >= m_maximum)
            return false;
        ++m_posts;
        return true;
    case Upload:
        if (full() || m_uploads >= m_maximum)
            return false;
        ++m_uploads;
        return true;
    default:
        return !full();
    }
}

void PUploadQueueCounter::release(int stage)
{
    // A release without a grant (a reset came between) never takes a count below 0, which
    // would admit more instances than the maximum afterwards.
    switch (stage) {
    case Checksum:
        m_checksums = qMax(0, m_checksums - 1);
        break;
    case Post:
        m_posts = qMax(0, m_posts - 1);
        break;
    case Upload:
        m_uploads = qMax(0, m_uploads - 1);
        break;
    default:
        break;
    }
    emit slotOpen();
}

void PUploadQueueCounter::reset()
{
    m_posts = 0;
    m_uploads = 0;
    m_checksums = 0;
}

// The signal is queued before the new maximum is stored, yet it is emitted from the event loop
// afterwards, so its receivers already ask tryTake() under the new value.
void PUploadQueueCounter::setMaxUploads(int maximum)
{
    if (maximum > m_maximum)
        QMetaObject::invokeMethod(this, &PUploadQueueCounter::slotOpen, Qt::QueuedConnection);
    m_maximum = maximum;
}

}
