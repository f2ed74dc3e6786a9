/*
 * Turns XML arriving in blocks into file records, on a worker thread. feed() gathers bytes until a
 * reading is worthwhile, read() pulls the tokens out of them, and handleToken() fills m_current
 * with the help of a stack of open element names, passing it to the sink at the closing tag. A
 * failure sticks in m_error until reset(). DeviceCheckListThread queues each piece to its Worker,
 * which collects the sink's records and sends them back in a signal.
 */
#include "devicechecklistparser.h"

#include <QMetaObject>

#include <utility>

namespace {

const QString kFile = QStringLiteral("File");
const QString kSize = QStringLiteral("size");
const QString kMd5 = QStringLiteral("md5");
const QString kPath = QStringLiteral("path");

}

DeviceCheckListParser::DeviceCheckListParser(RecordSink sink) : m_sink(std::move(sink))
{
    m_elements.reserve(kMaxDepth);
}

void DeviceCheckListParser::reset()
{
    m_xml.clear();
    m_elements.clear();
    m_text.clear();
    m_current = ConfirmFile();
    // Both positions count from the start of a document, so they go back to zero together with the
    // reader.
    m_charsRead = 0;
    m_tokenEnd = 0;
    m_unfinished = 0;
    m_held.clear();
    m_error.clear();
}

bool DeviceCheckListParser::failWith(const QString &reason)
{
    m_error = QStringLiteral("Xml parsing error %1").arg(reason);
    return false;
}

bool DeviceCheckListParser::feed(const QByteArray &block)
{
    if (hasFailed())
        return false;
    m_held += block;
    // With 1000 characters unfinished and blocks of 400, the first two blocks are held back and
    // the third brings 1200 bytes, which are read together.
    if (m_held.size() < m_unfinished) {
        if (m_unfinished + m_held.size() > kMaxPendingTokenBytes)
            return failWith(QStringLiteral("token too long"));
        return true;
    }
    QByteArray bytes;
    bytes.swap(m_held);
    return read(bytes);
}

bool DeviceCheckListParser::finish()
{
    if (hasFailed())
        return false;
    QByteArray bytes;
    bytes.swap(m_held);
    return bytes.isEmpty() || read(bytes);
}

bool DeviceCheckListParser::read(const QByteArray &bytes)
{
    // The list is UTF-8: its characters are its bytes but the continuation bytes.
    for (const char byte : bytes)
        m_charsRead += (byte & 0xc0) != 0x80;
    m_xml.addData(bytes);
    while (!m_xml.atEnd()) {
        m_xml.readNext();
        if (m_xml.hasError())
            break;
        m_tokenEnd = m_xml.characterOffset();
        if (!handleToken())
            return false;
    }
    // The end of a block is no error: the next one goes on from there.
    if (m_xml.hasError() && m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        return failWith(m_xml.errorString());
    // With 1500 characters handed over and the last whole token ending at 1200, 300 are unfinished
    // and feed() waits for that many bytes. A character beyond 16 bits counts once here but twice
    // in the reader's offset, hence the floor at zero.
    m_unfinished = m_xml.hasError() ? qMax<qint64>(0, m_charsRead - m_tokenEnd) : 0;
    if (m_unfinished > kMaxPendingTokenBytes)
        return failWith(QStringLiteral("token too long"));
    return true;
}

bool DeviceCheckListParser::handleToken()
{
    switch (m_xml.tokenType()) {
    case QXmlStreamReader::StartElement: {
        if (m_elements.size() >= kMaxDepth)
            return failWith(QStringLiteral("nesting too deep"));
        const QString element = m_xml.name().toString();
        m_elements.push_back(element);
        m_text.clear();
        if (element == kFile) {
            bool ok = false;
            // A missing or unreadable attribute counts as not deleted; "1" marks the file as
            // deleted.
            const qint64 deleted = m_xml.attributes().value(QStringLiteral("deleted")).toLongLong(&ok);
            m_current.deleted = ok && deleted > 0;
        }
        break;
    }
    case QXmlStreamReader::Characters:
        if (!m_elements.isEmpty()) {
            const QString &top = m_elements.constLast();
            if (top == kSize || top == kMd5 || top == kPath) {
                // A value cut by the end of a block comes in pieces.
                if (m_text.size() + m_xml.text().size() > kMaxValueChars)
                    return failWith(QStringLiteral("text too long"));
                m_text += m_xml.text();
            }
        }
        break;
    case QXmlStreamReader::EndElement:
        if (!m_elements.isEmpty()) {
            const QString top = m_elements.takeLast();
            if (top == kSize) {
                bool ok = false;
                const qint64 size = m_text.toLongLong(&ok);
                m_current.size = ok ? size : 0;
            } else if (top == kMd5) {
                m_current.checksum = m_text;
            } else if (top == kPath) {
                m_current.path = m_text;
            } else if (top == kFile) {
                m_sink(m_current);
                // The next record starts blank, so a field missing there cannot take over this
                // file's value.
                m_current = ConfirmFile();
            }
            m_text.clear();
        }
        break;
    default:
        break;
    }
    return true;
}

class DeviceCheckListThread::Worker : public QObject
{
public:
    Worker() : m_parser([this](const ConfirmFile &record) { m_records.append(record); }) {}

    void read(DeviceCheckListThread *owner, quint64 generation, const QByteArray &piece, bool last)
    {
        // The first piece of another document: what the old one left in the parser, its error
        // included, must not carry over.
        if (generation != m_generation) {
            m_parser.reset();
            m_generation = generation;
        }
        // finish() is skipped after a failure. Records completed before the failure still go out,
        // along with the error text.
        const bool ok = m_parser.feed(piece) && (!last || m_parser.finish());
        QList<ConfirmFile> records;
        records.swap(m_records);
        // Queued: the owner lives on another thread.
        emit owner->parsed(generation, records, ok ? QString() : m_parser.errorText(), last);
    }

private:
    QList<ConfirmFile> m_records;
    DeviceCheckListParser m_parser;
    quint64 m_generation = 0;
};

DeviceCheckListThread::DeviceCheckListThread(QObject *parent) : QObject(parent), m_worker(new Worker)
{
    // A queued signal can carry only registered types.
    qRegisterMetaType<QList<ConfirmFile>>("QList<ConfirmFile>");
    m_thread.setObjectName(QStringLiteral("device check list"));
    m_worker->moveToThread(&m_thread);
}

DeviceCheckListThread::~DeviceCheckListThread()
{
    // A piece takes the parser a few milliseconds at most.
    m_thread.quit();
    // The worker may be in the middle of a piece, so it is deleted only once its thread has ended;
    // pieces still queued go with it unread.
    m_thread.wait();
    delete m_worker;
}

bool DeviceCheckListThread::post(quint64 generation, const QByteArray &piece, bool last)
{
    // Started with the first piece: a check makes the parsers of all its folders at once.
    if (!m_thread.isRunning())
        m_thread.start();
    Worker *worker = m_worker;
    // With the worker as context the call runs on its thread, and queueing keeps the pieces in
    // order. The captured owner outlives a running call, as its destructor waits for the thread.
    return QMetaObject::invokeMethod(
        worker, [this, worker, generation, piece, last] { worker->read(this, generation, piece, last); },
        Qt::QueuedConnection);
}
