// The shadow-copy link as both ends speak it: loopback TCP ports, the fixed words of the
// discovery and of a work request, the result words, and the body of a work request.
// The main program's client and the service link this one library, so the two ends can
// never disagree on a value.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace VssLink {

// The service binds the first free port from kFirstPort up to kEndPort (exclusive); the
// client probes the same range in ascending order.
constexpr int kFirstPort = 44566;
constexpr int kEndPort = 44586;

// The only content of a discovery probe, the service's answer to it, and the first field of a
// work request (and the whole of its first frame). Plain ASCII, compared byte for byte.
constexpr char kProbeWord[] = "PELTO_VSS_DISCOVERY_PROBE_V01";
constexpr char kProbeAnswer[] = "PELTO_VSS_DISCOVERY_ANSWER_SERVICE";
constexpr char kWorkWord[] = "PELTO_VSS_HELLO_WORK_REQUEST";
// The routing id the client gives its socket: ten characters and a terminating zero byte.
constexpr char kClientIdentity[] = "pelto-nest";
constexpr int kClientIdentitySize = 11;

static_assert(sizeof(kProbeWord) - 1 == 29, "the probe word has 29 characters");
static_assert(sizeof(kProbeAnswer) - 1 == 34, "the probe answer has 34 characters");
static_assert(sizeof(kWorkWord) - 1 == 28, "the work word has 28 characters");
static_assert(sizeof(kClientIdentity) == kClientIdentitySize, "the identity has 10 characters and a zero byte");

// The result code of a work request, as the service sets it and sends it as a word.
enum ResultCode : int {
    InitialFail = 0,
    Success = 1,
    PartialSuccess = 2,
    Fail = 3,
    VssFail = 4,
    NoFilesError = 5,
    InvalidCopyLocation = 6,
};

constexpr char kUnknownErrorWord[] = "MSG_UNKNOWN_ERROR";

// "tcp://127.0.0.1:<port>".
QString endpoint(int port);

// The word sent for a result code; "MSG_UNKNOWN_ERROR" for a code outside the table.
QString resultWord(int code);
// The result code a word stands for; none for "MSG_UNKNOWN_ERROR" and any other text.
std::optional<int> resultCodeOfWord(const QString &word);

// The second frame of a work request: the work word, the copy location and each file, each
// followed by "?", then one zero byte; UTF-8.
QByteArray workBody(const QString &location, const QStringList &files);
// A body as the service reads it: UTF-8 text split on "?", empty parts kept.
QStringList splitBody(const QByteArray &body);

}
