/*
 * Turns the link's records into bytes and back, and into log text. The encoders write fields
 * through Writer and the decoders read them through Reader in the same order, so each pair must
 * change together. Both classes pin one stream version, which keeps the layout independent of the
 * Qt release at either end. Decoders of payloads report no error: they return what could be read,
 * with defaults for the rest. Only decodeHeader() answers whether its input was good.
 */
#include "pshelllink.h"

#include <QDataStream>
#include <QIODevice>

#include <limits>

namespace PShell {

namespace {

class Writer
{
public:
    Writer()
        : m_stream(&m_bytes, QIODevice::WriteOnly)
    {
        m_stream.setVersion(QDataStream::Qt_4_8);
    }
    QDataStream &stream() { return m_stream; }
    QByteArray bytes() const { return m_bytes; }

private:
    // Declared before m_stream, which is constructed with its address and writes into it.
    QByteArray m_bytes;
    QDataStream m_stream;
};

// Wraps a read-only stream over one payload. The stream's status is sticky: after one read past
// the end, more() and ok() stay false, so loops stop and later checks still see the failure.
class Reader
{
public:
    explicit Reader(const QByteArray &payload)
        : m_stream(payload)
    {
        m_stream.setVersion(QDataStream::Qt_4_8);
    }
    QDataStream &stream() { return m_stream; }

    // True while the payload still holds bytes and nothing was read past its end, so that
    // a count from the peer never drives a read loop beyond the payload.
    bool more() const { return m_stream.status() == QDataStream::Ok && !m_stream.atEnd(); }
    bool ok() const { return m_stream.status() == QDataStream::Ok; }

    // Reads up to `count` strings; stops at the end of the payload. A string cut by the end
    // is dropped.
    QStringList strings(qint64 count)
    {
        // The list grows only as strings are really read, with no space reserved from `count`; a
        // count of 0 or below gives an empty list.
        QStringList out;
        for (qint64 i = 0; i < count && more(); ++i) {
            QString text;
            m_stream >> text;
            if (!ok())
                break;
            out.append(text);
        }
        return out;
    }

private:
    QDataStream m_stream;
};

// Writes only the strings, so the caller must have written the count in its own width beforehand.
// `count` may not exceed the list's size.
void writeStrings(QDataStream &out, const QStringList &list, int count)
{
    for (int i = 0; i < count; ++i)
        out << list.at(i);
}

}

qint64 commandCode(const QString &name)
{
    if (name.compare(QLatin1String("Exclude"), Qt::CaseInsensitive) == 0)
        return ExcludeCommand;
    if (name.compare(QLatin1String("Share"), Qt::CaseInsensitive) == 0)
        return ShareCommand;
    if (name.compare(QLatin1String("View"), Qt::CaseInsensitive) == 0)
        return ViewCommand;
    return NoCommand;
}

QString commandName(qint64 code)
{
    switch (code) {
    case ViewCommand:
        return QStringLiteral("View");
    case ShareCommand:
        return QStringLiteral("Share");
    case ExcludeCommand:
        return QStringLiteral("Exclude");
    default:
        return QStringLiteral("Invalid");
    }
}

// Measured once by encoding an empty header: four qint64 fields of 8 bytes give 32. A field added
// to encodeHeader() is therefore counted by itself.
int headerSize()
{
    static const int size = encodeHeader(ShellFrameHeader()).size();
    return size;
}

QByteArray encodeHeader(const ShellFrameHeader &header)
{
    Writer w;
    w.stream() << header.auth << header.seq << header.messagetype << header.len;
    return w.bytes();
}

bool decodeHeader(const QByteArray &bytes, ShellFrameHeader *header)
{
    *header = ShellFrameHeader();
    // Limited to the header's bytes, so a longer buffer cannot supply field values from the
    // payload.
    Reader r(bytes.left(headerSize()));
    qint64 auth = 0;
    r.stream() >> auth;
    if (auth != kLinkConstant)
        return false;
    header->auth = auth;
    r.stream() >> header->seq >> header->messagetype >> header->len;
    return r.ok();
}

// The payload must stay within kMaxPayloadBytes, because ShellFrameReader answers a larger `len`
// with BadLength.
QByteArray buildFrame(qint64 seq, qint64 messageType, const QByteArray &payload)
{
    ShellFrameHeader header;
    header.auth = kLinkConstant;
    header.seq = seq;
    header.messagetype = messageType;
    header.len = payload.size();
    QByteArray frame = encodeHeader(header);
    frame.append(payload);
    return frame;
}

QByteArray encodeRequest(const Request &request)
{
    Writer w;
    w.stream() << request.seq << request.path;
    return w.bytes();
}

Request decodeRequest(const QByteArray &payload)
{
    Reader r(payload);
    Request request;
    r.stream() >> request.seq;
    // A payload that ends after the sequence number leaves the path null.
    if (r.more())
        r.stream() >> request.path;
    return request;
}

QByteArray encodeResponse(const Response &response)
{
    Writer w;
    w.stream() << response.seq << response.which;
    return w.bytes();
}

// If the payload ends after `seq`, `which` becomes 0, which is StateInvalid.
Response decodeResponse(const QByteArray &payload)
{
    Reader r(payload);
    Response response;
    r.stream() >> response.seq >> response.which;
    return response;
}

QByteArray encodeUserCommand(const UserCommand &command)
{
    Writer w;
    w.stream() << command.code << qint64(command.paths.size());
    writeStrings(w.stream(), command.paths, command.paths.size());
    return w.bytes();
}

UserCommand decodeUserCommand(const QByteArray &payload)
{
    Reader r(payload);
    UserCommand command;
    qint64 count = 0;
    r.stream() >> command.code >> count;
    // A count of 5 over a payload holding two whole strings yields two paths; a negative count
    // yields none.
    command.paths = r.strings(count);
    return command;
}

QByteArray encodeRootPaths(const RootPathList &list)
{
    Writer w;
    w.stream() << qint64(list.roots.size()) << list.language;
    writeStrings(w.stream(), list.roots, list.roots.size());
    return w.bytes();
}

RootPathList decodeRootPaths(const QByteArray &payload)
{
    Reader r(payload);
    RootPathList list;
    qint64 wideCount = 0;
    r.stream() >> wideCount;
    // Keeps the low 32 bits: 0x100000002 becomes 2, while 0xFFFFFFFF becomes -1 and so gives no
    // roots.
    const qint32 count = qint32(quint32(quint64(wideCount) & 0xffffffffu));
    // The language lies between the count and the roots, so it is read even when there are no
    // roots.
    r.stream() >> list.language;
    if (count > 0)
        list.roots = r.strings(count);
    return list;
}

QByteArray encodeSharedFolders(const SharedFolderList &folders)
{
    Writer w;
    // Without this limit a list of 40000 would be announced as -25536 by the cast to qint16. The
    // same number bounds the loop, so count and entries agree.
    const int count = qMin(folders.size(), int(std::numeric_limits<qint16>::max()));
    w.stream() << qint16(count);
    for (int i = 0; i < count; ++i) {
        const ShellSharedFolderEntry &folder = folders.at(i);
        // The count comes from the list itself; the entry's memberCount is not used for writing.
        const int members = qMin(folder.members.size(), int(std::numeric_limits<qint16>::max()));
        w.stream() << folder.path << folder.owner << folder.mine << qint16(members);
        writeStrings(w.stream(), folder.members, members);
    }
    return w.bytes();
}

SharedFolderList decodeSharedFolders(const QByteArray &payload)
{
    Reader r(payload);
    SharedFolderList folders;
    qint16 count = 0;
    r.stream() >> count;
    for (int i = 0; i < count && r.more(); ++i) {
        ShellSharedFolderEntry folder;
        r.stream() >> folder.path >> folder.owner >> folder.mine >> folder.memberCount;
        // A folder cut within its fixed fields is dropped. One cut among its members is kept with
        // the members read so far, and the loop then ends because more() is false.
        if (!r.ok())
            break;
        folder.members = r.strings(folder.memberCount);
        folders.append(folder);
    }
    return folders;
}

QString headerText(const ShellFrameHeader &header, NumberForm form)
{
    // The form matters for negative values: SharedFolderUpdate prints as -1896493872 signed and as
    // 18446744071813057744 unsigned.
    auto number = [form](qint64 value) {
        return form == NumberForm::Signed ? QString::number(value) : QString::number(quint64(value));
    };
    // The text puts `len` before `messagetype`, the reverse of their order on the wire.
    return QStringLiteral("auth(%1) seq(%2) len(%3) messagetype(%4)")
        .arg(number(header.auth), number(header.seq), number(header.len), number(header.messagetype));
}

QString requestText(const Request &request)
{
    return QStringLiteral("seq(%1) path(%2)").arg(request.seq).arg(request.path);
}

QString responseText(const Response &response)
{
    return QStringLiteral("seq(%1) which(%2)").arg(response.seq).arg(response.which);
}

QString userCommandText(const UserCommand &command)
{
    if (command.paths.size() == 1)
        return QStringLiteral("%1 - %2").arg(command.code).arg(command.paths.first());
    QString text = QStringLiteral("%1 - %2 paths :").arg(command.code).arg(command.paths.size());
    for (const QString &path : command.paths)
        text += QStringLiteral(" %1").arg(path);
    return text;
}

QString sharedFolderText(const ShellSharedFolderEntry &folder)
{
    // Prints memberCount rather than the size of the list, so a cut payload shows up as, say,
    // Members(5) followed by two names. Passing the strings in a single arg() call keeps a "%1"
    // inside a path or owner from being replaced.
    QString text = QStringLiteral("Path: %1 - Owner: %2(%3) - Members(%4) : ")
                       .arg(folder.path, folder.owner,
                            folder.mine ? QStringLiteral("You") : QStringLiteral("Not You"),
                            QString::number(folder.memberCount));
    for (const QString &member : folder.members)
        text += QLatin1Char(' ') + member;
    return text;
}

QString sharedFolderListText(const SharedFolderList &folders)
{
    QString text = QStringLiteral("\nShared folders (%1)").arg(folders.size());
    for (const ShellSharedFolderEntry &folder : folders)
        text += QLatin1Char('\n') + sharedFolderText(folder);
    return text;
}

}
