#include "devicechecklistparser.h"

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
    m_pending = 0;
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
    m_pending += block.size();
    m_xml.addData(block);
    while (!m_xml.atEnd()) {
        m_xml.readNext();
        if (m_xml.hasError())
            break;
        m_pending = 0;
        if (!handleToken())
            return false;
    }
    // The end of a block is no error: the next one goes on from there.
    if (m_xml.hasError() && m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        return failWith(m_xml.errorString());
    if (m_pending > kMaxPendingTokenBytes)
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
