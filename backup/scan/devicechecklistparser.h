// Reads the service's file list of one backup folder as it arrives, block by block: every
// "File" element becomes one ConfirmFile. A block may end anywhere, even inside a name or a
// tag; the next block goes on from there. What a reply can make the parser hold is bounded
// (nesting, the text of one value, one unfinished token), so that a hostile or broken list
// fails instead of growing without end. Element and attribute names compare case-sensitively;
// other elements are passed over.
//
// The stream reader starts an unfinished token over at every block, so a long token fed in
// small blocks would be read again and again: once a token is left unfinished, the next
// blocks are held back until they are at least as long as it, and each reading of it at
// least doubles what it has. Reading stays linear in the list's length; finish() hands over
// what is held back at the end of the list.
#pragma once

#include "backupconfirmentry.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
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
    // The list has ended: what feed() held back is read.
    bool finish();
    QString errorText() const { return m_error; }
    bool hasFailed() const { return !m_error.isEmpty(); }

private:
    bool read(const QByteArray &bytes);
    bool handleToken();
    bool failWith(const QString &reason);

    RecordSink m_sink;
    QXmlStreamReader m_xml;
    QVector<QString> m_elements;
    QString m_text;
    ConfirmFile m_current;
    // The characters handed to the reader, and where its last whole token ended.
    qint64 m_charsRead = 0;
    qint64 m_tokenEnd = 0;
    // The characters of the token the reader holds unfinished, and the bytes held back.
    qint64 m_unfinished = 0;
    QByteArray m_held;
    QString m_error;
};

// The parser on a thread of its own, so that reading the list holds no thread that has
// anything else to do (the device check runs on the GUI thread). Pieces are posted with
// the generation of their document; each comes back by parsed(), in order and on the owner's
// thread, with the records it completed; the `last` piece (which may be empty) ends the
// document. A new generation starts a new document. Answers still on their way when the
// owner goes are dropped with it.
class DeviceCheckListThread : public QObject
{
    Q_OBJECT

public:
    explicit DeviceCheckListThread(QObject *parent = nullptr);
    ~DeviceCheckListThread() override;

    // False when the piece could not be handed over.
    bool post(quint64 generation, const QByteArray &piece, bool last);
    // The thread the parser runs on.
    QThread *parserThread() { return &m_thread; }

signals:
    // `error` empty while the list is sound.
    void parsed(quint64 generation, const QList<ConfirmFile> &records, const QString &error, bool last);

private:
    class Worker;
    QThread m_thread;
    Worker *m_worker;
};
