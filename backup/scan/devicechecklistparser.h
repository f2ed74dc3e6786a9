// Reads the service's file list of one backup folder as it arrives, block by block: every
// "File" element becomes one ConfirmFile. A block may end anywhere, even inside a name or a
// tag; the next block goes on from there. What a reply can make the parser hold is bounded
// (nesting, the text of one value, one unfinished token), so that a hostile or broken list
// fails instead of growing without end. Element and attribute names compare case-sensitively;
// other elements are passed over.
#pragma once

#include "backupconfirmentry.h"

#include <QString>
#include <QVector>
#include <QXmlStreamReader>

#include <functional>

class DeviceCheckListParser
{
public:
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxValueChars = 65536;
    static constexpr qint64 kMaxPendingTokenBytes = 4 * 1024 * 1024;

    using RecordSink = std::function<void(const ConfirmFile &record)>;
    explicit DeviceCheckListParser(RecordSink sink);

    // A new document (a new request).
    void reset();
    // False once the list is broken; the reason is in errorText() ("Xml parsing error %1").
    bool feed(const QByteArray &block);
    QString errorText() const { return m_error; }
    bool hasFailed() const { return !m_error.isEmpty(); }

private:
    bool handleToken();
    bool failWith(const QString &reason);

    RecordSink m_sink;
    QXmlStreamReader m_xml;
    QVector<QString> m_elements;
    QString m_text;
    ConfirmFile m_current;
    qint64 m_pending = 0;
    QString m_error;
};
