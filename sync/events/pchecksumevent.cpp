/*
 * Computes a file's MD5 in steps on the event's own thread and compares digest and length with
 * what was expected. start() queues startAsync(), which reads a chunk, hashes it and lets the
 * event loop run before the next one. Its endings go through closeAndComplete(), except when the
 * event was destroyed meanwhile.
 */
#include "pchecksumevent.h"

#include "log/plog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QPointer>

namespace PSync {

namespace {

plog::Logger *checksumLog()
{
    static plog::Logger *log = plog::logger("PCHKS");
    return log;
}

}

PChecksumEvent::PChecksumEvent(const QFileInfo &file, const QString &expectedMd5)
    : m_expected(expectedMd5)
    , m_info(file)
    , m_path(file.absoluteFilePath())
{
}

QString PChecksumEvent::description() const
{
    // Both values are filled in by one arg() call, so a "%2" inside the path is left as it is. The
    // digest part is empty until a whole file has been hashed.
    return QStringLiteral("Checksum %1 '%2'").arg(m_path, m_computed);
}

bool PChecksumEvent::start()
{
    if (!markStarted())
        return false;
    QMetaObject::invokeMethod(this, "startAsync", Qt::QueuedConnection);
    return true;
}

bool PChecksumEvent::abort()
{
    checksumLog()->trace("Aborting %1", description());
    setAborted();
    return true;
}

void PChecksumEvent::startAsync()
{
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        checksumLog()->trace("Failed to open file for checksum. Ending in error %1", m_path);
        closeAndComplete();
        return;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    const qint64 expectedSize = m_info.size();
    checksumLog()->trace("Starting checksum of file %1", m_path);
    qint64 bytesRead = 0;
    QByteArray chunk;
    // processEvents() below can run code that deletes this event; the guarded pointer then reads
    // null, and the loop must return without touching a member.
    const QPointer<PChecksumEvent> alive(this);
    while (!m_file.atEnd()) {
        chunk.resize(int(kReadStepBytes));
        const qint64 read = m_file.read(chunk.data(), kReadStepBytes);
        if (read < 0) {
            // A read error never reaches the end: without this the loop would not end.
            checksumLog()->error("Unable to read %1 for checksum: %2", m_path, m_file.errorString());
            closeAndComplete();
            return;
        }
        hash.addData(chunk.constData(), int(read));
        bytesRead += read;
        // Keeps the thread responsive during a long file and lets a queued abort arrive, which is
        // checked right after.
        QCoreApplication::processEvents();
        if (!alive)
            return;
        if (isAborted()) {
            m_succeeded = false;
            closeAndComplete();
            return;
        }
    }
    m_computed = QString::fromLatin1(hash.result().toHex());
    // toHex() writes lower-case digits, so the case-insensitive comparison also accepts an
    // expected value in upper case. The length must match too.
    if (bytesRead == expectedSize && m_expected.compare(m_computed, Qt::CaseInsensitive) == 0) {
        checksumLog()->trace("Checksum confirmed %1 %2", m_computed, m_path);
        m_succeeded = true;
    } else {
        checksumLog()->error("Read size diff %1 != %2", QString::number(bytesRead), QString::number(expectedSize));
    }
    closeAndComplete();
}

void PChecksumEvent::closeAndComplete()
{
    // The file is closed before completion is queued, so receivers of eventCompleted() do not find
    // it held open here. The m_completed flag keeps completion to one signal.
    if (m_file.isOpen())
        m_file.close();
    if (m_completed)
        return;
    m_completed = true;
    completeLater();
}

}
