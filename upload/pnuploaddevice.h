// The body of one multipart upload: a head (the md5, modified and created fields and the
// file part's own headers), the file's bytes from the resume offset on, and a tail (the
// closing boundary). Read-only; made and read on the engine thread by the network layer.
//
//   head ──▶ file[offset .. size) ──▶ tail
//
// A read never mixes head and file bytes. With a rate limiter set, every read asks it for
// an allowance first: a grant of 0 reads nothing and counts a starved read. The device owns
// its file; the limiter is not owned.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QPointer>
#include <QString>

class QFile;
class pnUploadRateController;

class pnUploadDevice : public QIODevice
{
    Q_OBJECT
    Q_PROPERTY(QString filename READ fileName)

public:
    // `modified` gives way to the file's own last-modified time.
    pnUploadDevice(const QString &filePath, const QString &md5, qint64 modified, qint64 created,
                   QObject *parent = nullptr);
    ~pnUploadDevice() override;

    bool open(OpenMode mode) override;
    void close() override;
    // Only 0: the body starts again (at the resume offset for a resumed body).
    bool seek(qint64 pos) override;
    // The whole body as it is sent: head, the file from the resume offset, tail.
    qint64 size() const override;
    bool atEnd() const override;
    bool isSequential() const override { return false; }
    qint64 bytesAvailable() const override;
    bool waitForReadyRead(int msecs) override;

    // Resume: moves the open file to `offset`; the file part then starts there. False when the
    // file is not open.
    bool seekFile(qint64 offset);
    qint64 resumeOffset() const { return m_resumeOffset; }

    void setRateController(pnUploadRateController *limiter);
    void setRateKey(const QString &key) { m_rateKey = key; }
    QString rateKey() const { return m_rateKey; }
    int starvedReads() const { return m_starvedReads; }

    QString boundary() const { return m_boundary; }
    QByteArray head() const { return m_head; }
    QByteArray tail() const { return m_tail; }
    QString fileName() const { return m_fileName; }
    QString filePath() const { return m_filePath; }
    qint64 fileSize() const { return m_fileSize; }
    qint64 modified() const { return m_modified; }
    qint64 created() const { return m_created; }
    // Tests: the file read, to make a read of it fail.
    QFile *file() const { return m_file; }

public slots:
    void newBytesMightBeReady();

signals:
    // The body was rewound to its start.
    void streamReset();

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile *m_file;
    QByteArray m_head;
    QByteArray m_tail;
    int m_headPos = 0;
    int m_tailPos = 0;
    qint64 m_filePos = 0;
    qint64 m_resumeOffset = 0;
    // Taken when the device is made, so that a file that grows or shrinks meanwhile cannot
    // make the body longer than its announced length.
    qint64 m_fileSize = 0;
    QString m_boundary;
    QString m_fileName;
    QString m_filePath;
    qint64 m_modified;
    qint64 m_created;
    QString m_rateKey;
    QPointer<pnUploadRateController> m_limiter;
    int m_starvedReads = 0;
};
