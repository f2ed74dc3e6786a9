// How many upload instances may be in each stage: one checksum at a time, and posts and
// uploads together no more than the configured number of uploads. A child of the uploader,
// used on the engine thread only.
//
// Stages: 0 checksum, 1 post, 2 upload. A grant counts the instance in its stage; a release
// takes it out again and announces slotOpen(), on which the uploader starts what waits.
#pragma once

#include <QObject>

namespace PUpload {

class PUploadQueueCounter : public QObject
{
    Q_OBJECT

public:
    enum Stage { Checksum = 0, Post = 1, Upload = 2 };
    Q_ENUM(Stage)

    explicit PUploadQueueCounter(int maximum, QObject *parent = nullptr);

    // Whether the stage may start one more instance; a grant is counted.
    bool tryTake(int stage);
    // One instance left the stage; announces slotOpen() for any stage value.
    void release(int stage);
    // All three counts back to 0.
    void reset();

    int maximum() const { return m_maximum; }
    int posts() const { return m_posts; }
    int uploads() const { return m_uploads; }
    int checksums() const { return m_checksums; }

public slots:
    // A larger maximum announces slotOpen() through the event loop, so that waiting posts and
    // uploads start.
    void setMaxUploads(int maximum);

signals:
    void slotOpen();

private:
    // Posts and uploads together have reached the maximum. "At or above" rather than
    // "equal": after the maximum is lowered below what runs, nothing more may start.
    bool full() const { return m_posts + m_uploads >= m_maximum; }

    int m_maximum;
    int m_posts = 0;
    int m_uploads = 0;
    int m_checksums = 0;
};

}
