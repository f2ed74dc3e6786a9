#include "pnuploaddevice.h"

#include "pnuploadratecontroller.h"
#include "uploadrequests.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <cstring>

namespace {

QByteArray fieldPart(const QByteArray &boundaryLine, const char *name, const QByteArray &value)
{
    return boundaryLine + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

}

pnUploadDevice::pnUploadDevice(const QString &filePath, const QString &md5, qint64 modified, qint64 created,
                               QObject *parent)
    : QIODevice(parent), m_file(new QFile(filePath, this)), m_filePath(filePath), m_modified(modified),
      m_created(created)
{
    const QFileInfo info(filePath);
    m_fileName = info.fileName();
    m_modified = info.lastModified().toSecsSinceEpoch();
    m_fileSize = info.size();
    m_boundary = UploadRequests::newBoundary();

    const QByteArray line = "--" + m_boundary.toLatin1() + "\r\n";
    m_head = fieldPart(line, "md5", md5.toLatin1());
    m_head += fieldPart(line, "modified", UploadRequests::bodyTimeText(m_modified).toLatin1());
    m_head += fieldPart(line, "created", UploadRequests::bodyTimeText(m_created).toLatin1());
    // The boundary line stands twice before the file part: the service expects it so.
    m_head += line + line;
    m_head += "Content-Disposition: form-data; name=\"file\"; filename=\"" + UploadRequests::encodedFileName(filePath)
        + "\"\r\n";
    m_head += "Content-Type: application/octet-stream\r\n";
    m_head += "Content-Transfer-Encoding: binary\r\n\r\n";
    m_tail = "\r\n--" + m_boundary.toLatin1() + "--";
    emit readyRead();
}

pnUploadDevice::~pnUploadDevice()
{
    if (m_limiter)
        m_limiter->removeStarved(this);
}

bool pnUploadDevice::open(OpenMode mode)
{
    // Unbuffered: QIODevice must not read ahead, or the limiter's grants and the head/file
    // split would apply to its buffer instead of to what the network layer takes.
    if (!m_file->open(mode))
        return false;
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

void pnUploadDevice::close()
{
    if (m_limiter)
        QMetaObject::invokeMethod(m_limiter, "removeStarved", Qt::DirectConnection,
                                  Q_ARG(QObject *, this));
    if (m_file->isOpen())
        m_file->close();
    m_head.clear();
    m_tail.clear();
    QIODevice::close();
}

bool pnUploadDevice::seek(qint64 pos)
{
    if (pos != 0)
        return false;
    QIODevice::seek(0);
    m_headPos = 0;
    m_tailPos = 0;
    // A resumed body announced its range in the headers: it starts again at the offset, not
    // at the file's first byte.
    m_filePos = m_resumeOffset;
    emit streamReset();
    return true;
}

bool pnUploadDevice::seekFile(qint64 offset)
{
    if (!m_file->isOpen())
        return false;
    m_file->seek(offset);
    m_filePos = m_file->pos();
    m_resumeOffset = m_filePos;
    return true;
}

qint64 pnUploadDevice::size() const
{
    // Qt 5 takes the body's length from size() less pos(): a resumed body reports what is
    // sent, not the whole file.
    return m_head.size() + (m_fileSize - m_resumeOffset) + m_tail.size();
}

bool pnUploadDevice::atEnd() const
{
    return m_tailPos >= m_tail.size();
}

qint64 pnUploadDevice::bytesAvailable() const
{
    // Not QIODevice's own count: for a device that is not sequential it is size() - pos()
    // again, and nothing is buffered (the device is opened unbuffered).
    return (m_head.size() - m_headPos) + qMax<qint64>(0, m_fileSize - m_filePos) + (m_tail.size() - m_tailPos);
}

bool pnUploadDevice::waitForReadyRead(int msecs)
{
    if (m_headPos < m_head.size()) {
        emit readyRead();
        return true;
    }
    if (m_filePos >= m_fileSize)
        return m_tailPos < m_tail.size();
    return m_file->waitForReadyRead(msecs);
}

void pnUploadDevice::setRateController(pnUploadRateController *limiter)
{
    if (m_limiter)
        disconnect(m_limiter, nullptr, this, nullptr);
    m_limiter = limiter;
    if (limiter)
        connect(limiter, &pnUploadRateController::newBytesReady, this, &pnUploadDevice::newBytesMightBeReady);
}

void pnUploadDevice::newBytesMightBeReady()
{
    emit readyRead();
}

qint64 pnUploadDevice::readData(char *data, qint64 maxlen)
{
    qint64 allowance = maxlen;
    if (m_limiter) {
        allowance = m_limiter->allowance(maxlen, m_starvedReads);
        if (allowance <= 0) {
            ++m_starvedReads;
            return 0;
        }
        m_starvedReads = 0;
        m_limiter->usedNotification(this);
    }
    if (allowance <= 0)
        return 0;

    if (m_headPos < m_head.size()) {
        const qint64 n = qMin<qint64>(allowance, m_head.size() - m_headPos);
        std::memcpy(data, m_head.constData() + m_headPos, size_t(n));
        m_headPos += int(n);
        return n;
    }

    qint64 got = 0;
    bool failed = false;
    if (m_filePos < m_fileSize) {
        qint64 read = -1;
        if (m_file->isOpen() && m_file->seek(m_filePos))
            read = m_file->read(data, qMin(allowance, m_fileSize - m_filePos));
        if (read < 0) {
            if (m_file->isOpen())
                m_file->close();
            failed = true;
        } else {
            m_filePos += read;
            got = read;
        }
    }
    if (got < allowance && m_tailPos < m_tail.size()) {
        const qint64 start = failed ? 0 : got;
        const qint64 n = qMin<qint64>(allowance - start, m_tail.size() - m_tailPos);
        std::memcpy(data + start, m_tail.constData() + m_tailPos, size_t(n));
        m_tailPos += int(n);
        got = start + n;
    }
    return got > 0 ? got : -1;
}
