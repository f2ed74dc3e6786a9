// The keys that make the shadow-copy link private to one user: a key pair of the service and
// one of the client, kept in a folder only that user can enter. Both ends read the same
// folder; the service admits only the client's public key, the client accepts only the
// service's, so a process without the keys gets no answer and can pose as neither end.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zmq {
class socket_t;
}

namespace VssLink {

struct LinkKeys
{
    // Each key in Z85 text (40 characters).
    QByteArray servicePublic;
    QByteArray serviceSecret;
    QByteArray clientPublic;
    QByteArray clientSecret;
};

// <user config folder>/Pelto/vss-link.
QString defaultKeyFolder();

// The keys kept in `folder`. When the folder does not exist yet it is made (mode 0700) with
// two fresh key pairs (files of mode 0600), at once or not at all, so a client and a service
// starting together end up with one set. None, with the reason in `error`, when the folder
// is not a private folder of this user or a key is missing or malformed.
std::optional<LinkKeys> loadOrCreateKeys(const QString &folder, QString *error = nullptr);

// The 32 bytes a Z85 key stands for; empty when the text is not a key.
QByteArray decodeKey(const QByteArray &z85);

// Socket options of each end; both must be set before the socket connects or binds. False
// when the library refuses a key (a build without CURVE).
bool secureClientSocket(zmq::socket_t &socket, const LinkKeys &keys);
bool secureServiceSocket(zmq::socket_t &socket, const LinkKeys &keys);

// The ZAP domain the service's socket announces.
constexpr char kZapDomain[] = "pelto-vss";

}
