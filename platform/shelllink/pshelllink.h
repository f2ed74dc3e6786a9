// The Explorer link between the main program and the shell extension, as both ends speak it:
// the link constant, the message types, the 32-byte frame header and the codec of every
// payload in both directions. Values are written as a Qt data stream (version Qt_4_8,
// big-endian); every path on the wire uses "/" as separator, shared folders included.
//
// Decoders read outside input: a count never makes a decoder read past the payload it was
// given, and a decoder never allocates more than that payload could hold.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// The four fields in front of every frame, in their order on the wire.
struct ShellFrameHeader
{
    qint64 auth = 0;
    qint64 seq = 0;
    qint64 messagetype = 0;
    qint64 len = 0;
};

// One shared folder as the main program announces it: its local path ("/" separators), its
// owner, whether the owner is the user, and its members. `memberCount` is the count as read
// from the wire (the writer puts the number of members), kept for the log text.
struct ShellSharedFolderEntry
{
    QString path;
    QString owner;
    bool mine = false;
    qint16 memberCount = 0;
    QStringList members;
};
using SharedFolderList = QVector<ShellSharedFolderEntry>;

namespace PShell {

// The fixed value in the first field of every frame, both ways. It marks frames; it is no
// secret: each end checks the other's user id instead.
constexpr qint64 kLinkConstant = 0x50454c54534c4e4bLL;
// The link's number; the local address of the link is named after it.
constexpr int kLinkPort = 33334;
// The largest payload either end accepts; a frame that announces more (or less than 0)
// cannot be a frame of this link, and the connection is dropped.
constexpr qint64 kMaxPayloadBytes = 1024 * 1024;
// The most either end keeps written but not yet taken by the other: a peer that stops
// reading (and keeps sending) is dropped instead of growing this end's memory. Several
// largest frames fit, so a peer that reads at all is never dropped by it.
constexpr qint64 kMaxUnsentBytes = 8 * kMaxPayloadBytes;

// Message types; all 64 bits are compared.
enum MessageType : qint64 {
    Ping = 29729384,
    Pong = 29729385,
    IconQuery = 2312308,
    UserCommandMessage = 12352,
    RootPaths = 18023,
    SharedFolderUpdate = -1896493872, // 0xFFFFFFFF8EF5CCD0
};

// User command codes.
enum CommandCode : qint64 {
    NoCommand = 0,
    ViewCommand = 3531223,
    ShareCommand = 234563,
    ExcludeCommand = 12344363,
};

// The state of an item as the main program answers it.
enum ItemState : qint64 {
    StateInvalid = 0,
    StateUpdated = 1,
    StateWorking = 2,
    StateError = 3,
};

// The extension's question about one item (`IconQuery` from the extension).
struct Request
{
    qint64 seq = 0;
    QString path;
};

// The main program's answer (`IconQuery` from the main program). The record holds `which`
// first; on the wire `seq` comes first.
struct Response
{
    qint64 which = 0;
    qint64 seq = 0;
};

// A context-menu command and the items it was chosen on.
struct UserCommand
{
    qint64 code = 0;
    QStringList paths;
};

// The main program's roots and user-interface language (`RootPaths`).
struct RootPathList
{
    QString language;
    QStringList roots;
};

// "Exclude", "Share" and "View" (any letter case) to their codes; anything else gives 0.
qint64 commandCode(const QString &name);
// The name of a code; "Invalid" for a code without one.
QString commandName(qint64 code);

// The size of a serialised header: 32.
int headerSize();
QByteArray encodeHeader(const ShellFrameHeader &header);
// Reads `auth` first; when it is not the link constant the other fields are not read, the
// header stays all zero and the answer is false. `bytes` holds at least headerSize() bytes.
bool decodeHeader(const QByteArray &bytes, ShellFrameHeader *header);
// Header and payload in one buffer, `len` set to the payload's size, ready for one write.
QByteArray buildFrame(qint64 seq, qint64 messageType, const QByteArray &payload = QByteArray());

QByteArray encodeRequest(const Request &request);
Request decodeRequest(const QByteArray &payload);
QByteArray encodeResponse(const Response &response);
Response decodeResponse(const QByteArray &payload);
QByteArray encodeUserCommand(const UserCommand &command);
UserCommand decodeUserCommand(const QByteArray &payload);
// The count is a qint64; a reader takes its low 32 bits as a signed count, below 1 no roots.
QByteArray encodeRootPaths(const RootPathList &list);
RootPathList decodeRootPaths(const QByteArray &payload);
// Folder and member counts are qint16: at most 32767 of each are written.
QByteArray encodeSharedFolders(const SharedFolderList &folders);
SharedFolderList decodeSharedFolders(const QByteArray &payload);

// Texts for the logs. The extension prints header numbers signed, the main program unsigned.
enum class NumberForm { Signed, Unsigned };
QString headerText(const ShellFrameHeader &header, NumberForm form = NumberForm::Signed);
QString requestText(const Request &request);
QString responseText(const Response &response);
QString userCommandText(const UserCommand &command);
QString sharedFolderText(const ShellSharedFolderEntry &folder);
QString sharedFolderListText(const SharedFolderList &folders);

}
