// Holds one failed upload instance back before it is retried. The uploader makes one per
// delayed instance (no parent) and releases it after errorCompletedDelay(); engine thread.
#pragma once

#include <QObject>

class QTimer;

namespace PUpload {
class UploadInstance;
}

class delayedError : public QObject
{
    Q_OBJECT

public:
    // A delay of 0 or less reports at once, through the event loop.
    delayedError(PUpload::UploadInstance *instance, qint64 delayMs, QObject *parent = nullptr);

    PUpload::UploadInstance *instance() const { return m_instance; }
    // Stops and releases the timer; false when no timer was left.
    bool cancel();
    bool isActive() const;

public slots:
    void timeout();

signals:
    void errorCompletedDelay(PUpload::UploadInstance *instance, delayedError *delay);

private:
    PUpload::UploadInstance *m_instance;
    QTimer *m_timer = nullptr;
};
