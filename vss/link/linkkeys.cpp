/*
 * Keeps the CURVE key pairs of both ends of the link in a private folder and applies them to
 * ZeroMQ sockets. loadOrCreateKeys() makes the folder when it is absent, then reads the four files
 * back from disk in either case, so processes that start together end up with the same keys. Keys
 * stay in Z85 text until setKey() turns them into bytes. The secure functions should run before
 * the socket binds or connects, as ZeroMQ applies these options to later connections only.
 */
#include "linkkeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <zmq.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VssLink {

namespace {

constexpr int kZ85KeyLength = 40;
constexpr int kBinaryKeyLength = 32;

const char *const kServicePublicFile = "service.public";
const char *const kServiceSecretFile = "service.secret";
const char *const kClientPublicFile = "client.public";
const char *const kClientSecretFile = "client.secret";

// Returns false so that callers can record the text and leave in one statement; a null `error`
// just drops the text.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Applied to the folder and to each key file: modes 0700 and 0600 pass, while 0640 fails because
// the group may read.
bool isPrivateToUser(const struct stat &info)
{
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool writeKeyFile(const QString &folder, const char *name, const QByteArray &key, QString *error)
{
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(name));
    // O_EXCL refuses a name that already exists, even as a link, and the mode is given at creation
    // so the key is never readable by others in between.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return fail(error, QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(path), errnoText()));
    const QByteArray text = key + '\n';
    // A short write counts as failure; the caller then discards the whole scratch folder.
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written || fail(error, QStringLiteral("cannot write %1").arg(QFile::decodeName(path)));
}

bool readKeyFile(const QString &folder, const char *name, QByteArray *key, QString *error)
{
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(name));
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(error, QStringLiteral("cannot open %1: %2").arg(QFile::decodeName(path), errnoText()));
    struct stat info;
    // Room for the 40 characters, the newline and a little more. A longer text fills the buffer
    // and then fails the length check in decodeKey().
    char buffer[kZ85KeyLength + 8];
    ssize_t got = -1;
    // The checks use the open descriptor, so they apply to the very file that is read. If one
    // fails, `got` stays -1 and nothing is read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && isPrivateToUser(info))
        got = ::read(fd, buffer, sizeof(buffer));
    ::close(fd);
    if (got < 0)
        return fail(error, QStringLiteral("%1 is not a private file of this user").arg(QFile::decodeName(path)));
    *key = QByteArray(buffer, int(got)).trimmed();
    // Decoded only to validate: an empty file or a wrong length ends here, and the caller still
    // gets the Z85 text.
    if (decodeKey(*key).isEmpty())
        return fail(error, QStringLiteral("%1 holds no key").arg(QFile::decodeName(path)));
    return true;
}

bool generatePair(QByteArray *publicKey, QByteArray *secretKey)
{
    // ZeroMQ writes 40 characters and a closing zero; the zero is left out of the byte arrays
    // below.
    char pub[kZ85KeyLength + 1];
    char sec[kZ85KeyLength + 1];
    if (zmq_curve_keypair(pub, sec) != 0)
        return false;
    *publicKey = QByteArray(pub, kZ85KeyLength);
    *secretKey = QByteArray(sec, kZ85KeyLength);
    return true;
}

// Writes both key pairs into a fresh private folder beside `folder` and renames it into
// place; a folder that appeared meanwhile wins and the fresh one is removed.
bool createKeyFolder(const QString &folder, QString *error)
{
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        return fail(error, QStringLiteral("cannot make %1").arg(parent));
    // Beside the target, so the rename stays within one file system. mkdtemp() replaces the X's in
    // place and creates the folder with mode 0700.
    QByteArray scratch = QFile::encodeName(folder + QStringLiteral(".XXXXXX"));
    if (!::mkdtemp(scratch.data()))
        return fail(error, QStringLiteral("cannot make a folder beside %1: %2").arg(folder, errnoText()));
    const QString scratchPath = QFile::decodeName(scratch);
    LinkKeys keys;
    bool made = generatePair(&keys.servicePublic, &keys.serviceSecret)
        && generatePair(&keys.clientPublic, &keys.clientSecret);
    if (!made)
        fail(error, QStringLiteral("this ZeroMQ library cannot make keys"));
    made = made && writeKeyFile(scratchPath, kServicePublicFile, keys.servicePublic, error)
        && writeKeyFile(scratchPath, kServiceSecretFile, keys.serviceSecret, error)
        && writeKeyFile(scratchPath, kClientPublicFile, keys.clientPublic, error)
        && writeKeyFile(scratchPath, kClientSecretFile, keys.clientSecret, error);
    // The rename shows the folder only once its four files are complete, so no reader meets half a
    // set. It fails when a folder with content is already there.
    if (made && ::rename(scratch.constData(), QFile::encodeName(folder).constData()) == 0)
        return true;
    QDir(scratchPath).removeRecursively();
    // True after a failed rename as well: another process may have put its folder in place, and
    // loadOrCreateKeys() checks for it again with lstat().
    return made;
}

}

QString defaultKeyFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Pelto/vss-link");
}

std::optional<LinkKeys> loadOrCreateKeys(const QString &folder, QString *error)
{
    const QByteArray name = QFile::encodeName(folder);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0) {
        // Only a missing folder leads to new keys. Any other error, such as a denied search in a
        // parent, is reported instead.
        if (errno != ENOENT) {
            fail(error, QStringLiteral("cannot read %1: %2").arg(folder, errnoText()));
            return std::nullopt;
        }
        if (!createKeyFolder(folder, error))
            return std::nullopt;
        if (::lstat(name.constData(), &info) != 0) {
            fail(error, QStringLiteral("cannot read %1: %2").arg(folder, errnoText()));
            return std::nullopt;
        }
    }
    // lstat() does not follow links, so a link to a folder is refused here, as is a folder made
    // meanwhile by another user.
    if (!S_ISDIR(info.st_mode) || !isPrivateToUser(info)) {
        fail(error, QStringLiteral("%1 is not a private folder of this user").arg(folder));
        return std::nullopt;
    }
    LinkKeys keys;
    if (!readKeyFile(folder, kServicePublicFile, &keys.servicePublic, error)
        || !readKeyFile(folder, kServiceSecretFile, &keys.serviceSecret, error)
        || !readKeyFile(folder, kClientPublicFile, &keys.clientPublic, error)
        || !readKeyFile(folder, kClientSecretFile, &keys.clientSecret, error)) {
        return std::nullopt;
    }
    return keys;
}

QByteArray decodeKey(const QByteArray &z85)
{
    // Z85 packs 4 bytes into 5 characters, so 40 characters give 32 bytes. The length is checked
    // first because the decoder writes as much as the text calls for, and the buffer holds just
    // 32. An empty result means no valid key.
    if (z85.size() != kZ85KeyLength)
        return QByteArray();
    QByteArray text = z85;
    QByteArray binary(kBinaryKeyLength, '\0');
    if (!zmq_z85_decode(reinterpret_cast<uint8_t *>(binary.data()), text.constData()))
        return QByteArray();
    return binary;
}

namespace {

bool setKey(zmq::socket_t &socket, int option, const QByteArray &z85)
{
    const QByteArray binary = decodeKey(z85);
    return binary.size() == kBinaryKeyLength
        && zmq_setsockopt(socket.handle(), option, binary.constData(), size_t(binary.size())) == 0;
}

}

// A client needs the service's public key as well as its own pair. False can leave some options
// set, so such a socket should not be used.
bool secureClientSocket(zmq::socket_t &socket, const LinkKeys &keys)
{
    return setKey(socket, ZMQ_CURVE_SERVERKEY, keys.servicePublic)
        && setKey(socket, ZMQ_CURVE_PUBLICKEY, keys.clientPublic)
        && setKey(socket, ZMQ_CURVE_SECRETKEY, keys.clientSecret);
}

bool secureServiceSocket(zmq::socket_t &socket, const LinkKeys &keys)
{
    const int on = 1;
    // The service proves itself with its secret key alone. The domain is passed without its
    // closing zero; sizeof gives the right length only while kZapDomain is an array and not a
    // pointer.
    return zmq_setsockopt(socket.handle(), ZMQ_CURVE_SERVER, &on, sizeof(on)) == 0
        && setKey(socket, ZMQ_CURVE_SECRETKEY, keys.serviceSecret)
        && zmq_setsockopt(socket.handle(), ZMQ_ZAP_DOMAIN, kZapDomain, sizeof(kZapDomain) - 1) == 0;
}

}
