// The Explorer link's shared definition as both ends use it: bytes of every message, the
// decoders on short and hostile payloads, the frame reader, the log texts, the address and
// the peer check.
#include "pshellframereader.h"
#include "pshelllink.h"
#include "pshelllinkaddress.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace PShell;

namespace {

// Blanks merely group the digits for reading: "0002 ff" gives the three bytes 00 02 ff.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Big-endian, filled from the last byte backwards: 258 gives six zero bytes, then 01 02. The shift
// keeps the sign, so -1 gives eight ff bytes. Written by hand so that the expected bytes do not
// come from the encoder under test.
QByteArray q64(qint64 value)
{
    QByteArray out(8, '\0');
    for (int i = 7; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xff);
    return out;
}

// The length counts bytes, not characters: "/a" becomes 00000004 002f 0061. A null string comes
// out here as length 0, so the ffffffff form has to be spelled with hex().
QByteArray qstr(const QString &text)
{
    const quint32 bytes = quint32(text.size() * 2);
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((bytes >> shift) & 0xff);
    for (QChar c : text) {
        out += char(c.unicode() >> 8);
        out += char(c.unicode() & 0xff);
    }
    return out;
}

}

class ShellLinkTest : public QObject
{
    Q_OBJECT

private slots:
    void constants()
    {
        // The type is negative as a 64-bit number. Losing the upper half would turn it into a
        // different, positive type.
        QCOMPARE(qint64(SharedFolderUpdate), qint64(0xFFFFFFFF8EF5CCD0ULL));
        // Four fields of eight bytes: constant, sequence number, type and payload length.
        QCOMPARE(headerSize(), 32);
        QCOMPARE(kMaxPayloadBytes, qint64(1048576));
    }

    void encodings_data()
    {
        QTest::addColumn<QByteArray>("produced");
        QTest::addColumn<QByteArray>("expected");

        // The type is written as a literal, so a changed value of Pong shows up here instead of
        // passing on both sides.
        QTest::newRow("pong frame") << buildFrame(7, Pong)
                                    << q64(kLinkConstant) + q64(7) + q64(29729385) + q64(0);
        QTest::newRow("request: seq, path") << encodeRequest({14, "/a"}) << q64(14) + hex("00000004 002f 0061");
        // The struct holds which before seq, but the wire has them the other way round:
        // Response{2, 14} is sent as 14, then 2.
        QTest::newRow("response: seq first, then which")
            << encodeResponse(Response{2, 14}) << q64(14) + q64(2);
        QTest::newRow("user command: code, count, paths")
            << encodeUserCommand({ShareCommand, {"/s", "/t"}}) << q64(234563) + q64(2) + qstr("/s") + qstr("/t");
        QTest::newRow("roots: count, language, roots")
            << encodeRootPaths({"da", {"/home/u/Sync/"}}) << q64(1) + qstr("da") + qstr("/home/u/Sync/");
        // memberCount is 0 in the input, yet 0001 is expected for the first folder: the count sent
        // is taken from the members list, not from the field.
        QTest::newRow("shared folders: qint16 counts, bool")
            << encodeSharedFolders({{"/s/A", "o", true, 0, {"m"}}, {"/s/B", "p", false, 0, {}}})
            << hex("0002") + qstr("/s/A") + qstr("o") + hex("01") + hex("0001") + qstr("m") + qstr("/s/B") + qstr("p")
                   + hex("00") + hex("0000");
        // Null and empty strings differ on the wire, ffffffff against 00000000, and the encoder
        // must keep them apart.
        QTest::newRow("null string") << encodeRequest({1, QString()}) << q64(1) + hex("ffffffff");
        QTest::newRow("empty string") << encodeRequest({1, QString("")}) << q64(1) + hex("00000000");
        // Bytes 16 to 23 of a frame are its type, after the constant and the sequence number.
        QTest::newRow("shared-folder frame type, all 64 bits")
            << buildFrame(1, SharedFolderUpdate).mid(16, 8) << hex("ffffffff8ef5ccd0");
    }

    // The bytes an independent peer must see (big-endian, QString as byte count + UTF-16).
    void encodings()
    {
        QFETCH(QByteArray, produced);
        QFETCH(QByteArray, expected);
        QCOMPARE(produced.toHex(' '), expected.toHex(' '));
    }

    // Shows only that encoder and decoder agree with each other; an error made the same way in
    // both would pass here and is caught by encodings().
    void roundTrips()
    {
        const Request request = decodeRequest(encodeRequest({42, "/home/ü/ä b"}));
        QCOMPARE(request.seq, 42);
        QCOMPARE(request.path, QStringLiteral("/home/ü/ä b"));
        const Response response = decodeResponse(encodeResponse(Response{3, 99}));
        QCOMPARE(response.which, 3);
        QCOMPARE(response.seq, 99);
        const UserCommand command = decodeUserCommand(encodeUserCommand({ViewCommand, {"/a", "/b"}}));
        QCOMPARE(command.code, qint64(ViewCommand));
        QCOMPARE(command.paths, QStringList({"/a", "/b"}));
        const RootPathList roots = decodeRootPaths(encodeRootPaths({"fi", {"/r1", "/r2/"}}));
        QCOMPARE(roots.language, QStringLiteral("fi"));
        QCOMPARE(roots.roots, QStringList({"/r1", "/r2/"}));
        const SharedFolderList folders = decodeSharedFolders(encodeSharedFolders({{"/s", "me", true, 0, {"a", "b"}}}));
        QCOMPARE(folders.size(), 1);
        QCOMPARE(folders.first().path, QStringLiteral("/s"));
        QCOMPARE(folders.first().owner, QStringLiteral("me"));
        QVERIFY(folders.first().mine);
        // The entry was built with memberCount 0 and comes back as 2, since the decoder reports
        // the count that was sent.
        QCOMPARE(folders.first().memberCount, qint16(2));
        QCOMPARE(folders.first().members, QStringList({"a", "b"}));
    }

    void hostilePayloads_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("expected"); // roots, paths or "path:members" of folders

        // 0x100000001 cut to 32 bits is 1, so one root is read and "/s" is ignored.
        QTest::newRow("root count uses its low 32 bits") << q64(0x100000001LL) + qstr("en") + qstr("/r") + qstr("/s")
                                                         << "roots" << QStringList{"/r"};
        // The low 32 bits are all ones, which is -1 as a signed count, so nothing is read.
        QTest::newRow("root count negative in its low bits")
            << q64(0xffffffffLL) + qstr("en") + qstr("/r") << "roots" << QStringList{};
        // 8 bytes of count, 4 of empty language and 8 of "/r" make the 20. Reading has to stop
        // after the one root that is there.
        QTest::newRow("2^31-1 roots in 20 bytes") << q64(0x7fffffffLL) + qstr("") + qstr("/r") << "roots"
                                                  << QStringList{"/r"};
        // Six bytes keep the length and the first character of "/cut". The partial string must not
        // turn up as a root named "/".
        QTest::newRow("a root cut by the payload's end is dropped")
            << q64(2) + qstr("en") + qstr("/r") + qstr("/cut").left(6) << "roots" << QStringList{"/r"};
        // The length claims far more than the two bytes that follow, so the root is dropped.
        QTest::newRow("string claiming 4 GiB") << q64(1) + qstr("en") + hex("fffffff0 0041") << "roots"
                                               << QStringList{};
        // Unlike the root count, this one is not cut to 32 bits: the low half of 2^40 is zero,
        // which would give no path at all, but "/p" is expected.
        QTest::newRow("command count 2^40, one path") << q64(ViewCommand) + q64(1LL << 40) + qstr("/p") << "command"
                                                       << QStringList{"/p"};
        QTest::newRow("32767 folders in one record") << hex("7fff") + qstr("/s") + qstr("o") + hex("00 0000")
                                                     << "folders" << QStringList{"/s:"};
        // The folder is kept although its member list ends early, with the one member that was
        // read.
        QTest::newRow("32767 members, one given")
            << hex("0001") + qstr("/s") + qstr("o") + hex("01 7fff") + qstr("m") << "folders" << QStringList{"/s:m"};
        // ffff is -1 as a qint16.
        QTest::newRow("negative folder count") << hex("ffff") + qstr("/s") << "folders" << QStringList{};
        QTest::newRow("empty payload") << QByteArray() << "folders" << QStringList{};
    }

    // Counts from the peer stop at the end of the payload: no hang, nothing read beyond it.
    void hostilePayloads()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, kind);
        QFETCH(QStringList, expected);
        // A loop that ran on to the claimed count could still return the right list in the end;
        // the time limit below is what exposes it.
        QElapsedTimer clock;
        clock.start();
        QStringList got;
        if (kind == QLatin1String("roots")) {
            got = decodeRootPaths(payload).roots;
        } else if (kind == QLatin1String("command")) {
            got = decodeUserCommand(payload).paths;
        } else {
            // Folders are flattened to "path:members", so "/s:" means a folder without members and
            // an empty list means no folder.
            for (const ShellSharedFolderEntry &folder : decodeSharedFolders(payload))
                got.append(folder.path + QLatin1Char(':') + folder.members.join(QLatin1Char(',')));
        }
        QCOMPARE(got, expected);
        QVERIFY(clock.elapsed() < 1000);
    }

    // Fields beyond a short payload read as 0: an answer of length 0 is numbered 0.
    void shortAnswerReadsAsZero()
    {
        const Response response = decodeResponse(QByteArray());
        QCOMPARE(response.seq, 0);
        QCOMPARE(response.which, 0);
    }

    // The refused header carries sequence number 7 and type Ping, and neither may reach the
    // caller's struct. The same numbers with the right constant are then accepted.
    void headerWithWrongConstantIsNotRead()
    {
        ShellFrameHeader header;
        QVERIFY(!decodeHeader(q64(1234) + q64(7) + q64(Ping) + q64(0), &header));
        QCOMPARE(header.auth, 0);
        QCOMPARE(header.seq, 0);
        QCOMPARE(header.messagetype, 0);
        QVERIFY(decodeHeader(buildFrame(7, Ping), &header));
        QCOMPARE(header.seq, 7);
        QCOMPARE(header.messagetype, qint64(Ping));
    }

    // A row gives the pieces as they might arrive from a stream, the statuses expected from
    // next(), and the bytes that must still be buffered at the end.
    void frameReader_data()
    {
        using S = ShellFrameReader::Status;
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<int>>("statuses"); // after each chunk, every status until a wait
        QTest::addColumn<int>("left");

        // The payload is 24 bytes (8 count, 8 language, 8 root), so this frame is 56 bytes long;
        // ping is a bare 32-byte header.
        const QByteArray roots = buildFrame(1, RootPaths, encodeRootPaths({"en", {"/r"}}));
        const QByteArray ping = buildFrame(9, Ping);
        auto codes = [](std::initializer_list<S> list) {
            QList<int> out;
            for (S s : list)
                out.append(int(s));
            return out;
        };
        QTest::newRow("header in 20 and 12 bytes")
            << QList<QByteArray>{ping.left(20), ping.mid(20)} << codes({S::NeedHeader, S::Frame, S::NeedHeader}) << 0;
        // 36 bytes are the whole header and the first 4 of the payload, so the reader already
        // knows it waits for payload, not header.
        QTest::newRow("payload after its header")
            << QList<QByteArray>{roots.left(36), roots.mid(36)} << codes({S::NeedPayload, S::Frame, S::NeedHeader})
            << 0;
        // One append can hold several frames. The 5 bytes of the third stay buffered for the next
        // piece.
        QTest::newRow("two frames and a half in one piece")
            << QList<QByteArray>{roots + ping + ping.left(5)} << codes({S::Frame, S::Frame, S::NeedHeader}) << 5;
        // The payload has to be removed along with the header, or the reader would take it for the
        // start of the ping that follows.
        QTest::newRow("numbered 0: consumed with its payload")
            << QList<QByteArray>{buildFrame(0, RootPaths, encodeRootPaths({"en", {"/x"}})) + ping}
            << codes({S::ZeroSequence, S::Frame, S::NeedHeader}) << 0;
        // A bad header is not consumed: all 32 bytes remain, and the same holds for the bad
        // lengths below.
        QTest::newRow("wrong constant") << QList<QByteArray>{q64(5) + q64(1) + q64(Ping) + q64(0)}
                                        << codes({S::BadConstant}) << 32;
        QTest::newRow("negative length") << QList<QByteArray>{q64(kLinkConstant) + q64(1) + q64(Ping) + q64(-1)}
                                         << codes({S::BadLength}) << 32;
        // Refused on the header alone, before any payload has arrived.
        QTest::newRow("length above 1 MiB")
            << QList<QByteArray>{q64(kLinkConstant) + q64(1) + q64(Ping) + q64(kMaxPayloadBytes + 1)}
            << codes({S::BadLength}) << 32;
        // The limit itself is allowed; one byte more is not, as the row above shows.
        QTest::newRow("length of exactly 1 MiB waits")
            << QList<QByteArray>{q64(kLinkConstant) + q64(1) + q64(Ping) + q64(kMaxPayloadBytes)}
            << codes({S::NeedPayload}) << 32;
    }

    void frameReader()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<int>, statuses);
        QFETCH(int, left);
        using S = ShellFrameReader::Status;
        ShellFrameReader reader;
        QList<int> seen;
        for (const QByteArray &chunk : chunks) {
            reader.append(chunk);
            // Asks again after each consumed frame, since one piece may hold more. Every other
            // status ends the round: a wait needs more bytes, and an error leaves its bytes in the
            // buffer, so asking again would bring no progress.
            for (;;) {
                ShellFrame frame;
                const S status = reader.next(&frame);
                seen.append(int(status));
                if (status != S::Frame && status != S::ZeroSequence)
                    break;
            }
        }
        QCOMPARE(seen, statuses);
        QCOMPARE(reader.buffered(), left);
    }

    // missing() first counts up to the end of the header (32 - 20 = 12), and only with the header
    // complete can it count to the end of the payload (56 - 36 = 20). It is 0 once a whole frame
    // is buffered, even though next() has not taken it yet.
    void missingBytes()
    {
        ShellFrameReader reader;
        const QByteArray frame = buildFrame(1, RootPaths, encodeRootPaths({"en", {"/r"}}));
        reader.append(frame.left(20));
        QCOMPARE(reader.missing(), qint64(12));
        reader.append(frame.mid(20, 16));
        QCOMPARE(reader.missing(), qint64(frame.size() - 36));
        reader.append(frame.mid(36));
        QCOMPARE(reader.missing(), qint64(0));
    }

    void texts()
    {
        // The struct order is constant, sequence number, type, length, while the text puts the
        // length before the type.
        ShellFrameHeader header{kLinkConstant, 1, SharedFolderUpdate, 4};
        QCOMPARE(headerText(header), QStringLiteral("auth(%1) seq(1) len(4) messagetype(-1896493872)").arg(kLinkConstant));
        // The same 64 bits read as unsigned: 2^64 - 1896493872.
        QCOMPARE(headerText(header, NumberForm::Unsigned),
                 QStringLiteral("auth(%1) seq(1) len(4) messagetype(18446744071813057744)").arg(kLinkConstant));
        QCOMPARE(requestText({14, "/a"}), QStringLiteral("seq(14) path(/a)"));
        QCOMPARE(responseText(Response{2, 14}), QStringLiteral("seq(14) which(2)"));
        // A single path is shown without a count; any other number of paths, zero included, gets
        // one.
        QCOMPARE(userCommandText({ViewCommand, {"/a"}}), QStringLiteral("3531223 - /a"));
        QCOMPARE(userCommandText({ShareCommand, {"/a", "/b"}}), QStringLiteral("234563 - 2 paths : /a /b"));
        QCOMPARE(userCommandText({ShareCommand, {}}), QStringLiteral("234563 - 0 paths :"));
        // The path holds a placeholder on purpose: text built with chained arg() calls would
        // replace the %1 with the owner or a later value.
        const ShellSharedFolderEntry folder{"/s/%1", "o", true, 2, {"a", "b"}};
        QCOMPARE(sharedFolderText(folder), QStringLiteral("Path: /s/%1 - Owner: o(You) - Members(2) :  a b"));
        QCOMPARE(sharedFolderListText({folder}),
                 QStringLiteral("\nShared folders (1)\nPath: /s/%1 - Owner: o(You) - Members(2) :  a b"));
    }

    // Names are matched in any case, and an unknown name such as "Open" gives 0.
    void commandNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("code");
        QTest::newRow("view in lower case") << "view" << qint64(3531223);
        QTest::newRow("SHARE") << "SHARE" << qint64(234563);
        QTest::newRow("Exclude") << "Exclude" << qint64(12344363);
        QTest::newRow("Open") << "Open" << qint64(0);
    }

    void commandNames()
    {
        QFETCH(QString, name);
        QFETCH(qint64, code);
        QCOMPARE(commandCode(name), code);
        // The way back is checked for known codes alone, because 0 has no name of its own and
        // reads "Invalid". Both sides are lowered since commandName() has one fixed spelling.
        if (code != 0)
            QCOMPARE(commandName(code).toLower(), name.toLower());
    }

    void codeWithoutNameIsInvalid()
    {
        QCOMPARE(commandName(1), QStringLiteral("Invalid"));
        QCOMPARE(commandName(0), QStringLiteral("Invalid"));
    }

    // The address is named after the link's number in a private folder of the runtime folder.
    void addressLivesInAPrivateRuntimeFolder()
    {
        // A runtime folder of the test's own keeps it away from the address a running program may
        // be using.
        QTemporaryDir runtime;
        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0);
        // The variable is changed just for the linkFolder() call and put back before the first
        // comparison, as a failed one would leave the function early. Everything after that takes
        // the folder as an argument.
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const QString folder = linkFolder();
        qputenv("XDG_RUNTIME_DIR", saved);

        QCOMPARE(folder, runtime.path() + QStringLiteral("/pelto-shell"));
        // The port number serves only as part of a file name here, and the lock file is that name
        // with ".lock" added.
        QCOMPARE(linkAddress(kLinkPort, folder), folder + QStringLiteral("/explorer-33334"));
        QCOMPARE(linkLockPath(linkAddress(kLinkPort, folder)), folder + QStringLiteral("/explorer-33334.lock"));
        // linkFolder() only names the folder; this call has to create it, with mode 0700.
        QVERIFY(prepareLinkFolder(folder));
        struct stat info;
        // lstat() does not follow links, so the mode is that of the folder itself.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0700);

        // A folder planted as a symbolic link is not taken.
        const QString planted = runtime.path() + QStringLiteral("/planted");
        // The target is a private folder of the same user that would pass by itself, so being a
        // link is the one reason left to refuse it.
        QVERIFY(QFile::link(runtime.path(), planted));
        QVERIFY(!prepareLinkFolder(planted));
    }

    // The kernel names the other end's user; a stranger or an unknown one is refused.
    void peerCheck()
    {
        // Both ends of a socket pair belong to this process, so the peer's user must be our own
        // effective user.
        int fds[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        uid_t uid = 0;
        QVERIFY(peerUid(fds[0], &uid));
        QCOMPARE(uid, ::geteuid());
        QVERIFY(isSameUserPeer(fds[0], &uid));
        // The lookup is passed in, so a stranger can be played without a second account. The call
        // refuses, but still hands back the stranger's id for the caller to report.
        QVERIFY(!isSameUserPeer(fds[0], &uid, [](qintptr, uid_t *other) {
            *other = ::geteuid() + 1;
            return true;
        }));
        QCOMPARE(uid, ::geteuid() + 1);
        // When the lookup fails, the id becomes -1, so the stranger's id from the previous call
        // does not linger in it.
        QVERIFY(!isSameUserPeer(fds[0], &uid, [](qintptr, uid_t *) { return false; }));
        QCOMPARE(uid, uid_t(-1));
        // A descriptor that is not open has no peer to ask about, and this counts as a refusal
        // too.
        QVERIFY(!isSameUserPeer(-1, &uid));
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

QTEST_GUILESS_MAIN(ShellLinkTest)
#include "shelllinktest.moc"
