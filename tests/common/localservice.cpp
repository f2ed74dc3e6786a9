/*
 * Runs the service program as a child process and drives it over HTTPS through its admin paths.
 * start() creates the data folder on first use, then launch() reads the ports and the admin token
 * from the child's first output line. admin() needs both values, so it gives up at once when no
 * child is running. The account, file, request and fault calls build a path and a body, go through
 * admin() and compare the HTTP status with the one that means success. Transport failures and
 * statuses from 300 up leave text in m_error, which a later success does not clear.
 */
#include "localservice.h"

#include "testtmp.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QSslSocket>
#include <QUrl>

#ifndef PELTO_LOCALSERVICE_SCRIPT
#error "Build this file through pelto_localservice_test(): it needs the program and certificate paths"
#endif

namespace {
// launch() applies this twice, to the process start and then to the READY line, so both waits
// together can reach 60 s.
constexpr int kReadyTimeoutMs = 30000;
// Applied once after terminate() and again after kill().
constexpr int kStopTimeoutMs = 10000;
// Bounds the TLS handshake and the wait for the reply separately.
constexpr int kAdminTimeoutMs = 30000;
const char kHost[] = "127.0.0.1";

// The status stays 0 when the status line holds no number. The body is stored with any chunk
// framing removed.
struct HttpReply
{
    int status = 0;
    QByteArray body;
};

// Parses "HTTP/1.1 200 OK\r\n...\r\n\r\nbody"; false until the reply is complete.
bool parseReply(const QByteArray &data, bool closed, HttpReply *reply)
{
    // The caller passes everything received so far and each call parses from the start, so nothing
    // is remembered between calls. The status may already be set when the answer is still false.
    const int end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // removes.
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    reply->status = statusLine.value(1).toInt();
    // -1 means that no Content-Length was given; 0 is a real length and completes the reply with
    // an empty body.
    qint64 length = -1;
    bool chunked = false;
    for (const QByteArray &line : lines.mid(1)) {
        const int colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            length = value.toLongLong();
        else if (name == "transfer-encoding" && value.toLower() == "chunked")
            chunked = true;
    }
    QByteArray body = data.mid(end + 4);
    // Chunked framing wins over a Content-Length. For "5\r\nhello\r\n0\r\n\r\n" the first size
    // line ends at 1, the data starts at 3, and the next size line starts at 1 + 2 + 5 + 2 = 10,
    // where the size 0 ends the body.
    if (chunked) {
        QByteArray decoded;
        int pos = 0;
        for (;;) {
            const int lineEnd = body.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            // The size is hexadecimal, so "1a" means 26 bytes; an extension after a semicolon is
            // dropped.
            const int size = body.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toInt(&ok, 16);
            if (!ok)
                return closed;
            if (size == 0) {
                reply->body = decoded;
                return true;
            }
            // Waits for the whole chunk and the line break behind it, so that pos never moves past
            // the received data.
            if (body.size() < lineEnd + 2 + size + 2)
                return false;
            decoded += body.mid(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
        }
    }
    if (length >= 0) {
        if (body.size() < length)
            return false;
        reply->body = body.left(int(length));
        return true;
    }
    // With neither a length nor chunks, only the end of the connection marks the end of the body.
    reply->body = body;
    return closed;
}
} // namespace

// Answers the first match when a name is repeated. A missing item and an item with an empty value
// both give an empty string.
QString LocalService::Request::queryItem(const QString &name) const
{
    for (const auto &item : query) {
        if (item.first == name)
            return item.second;
    }
    return {};
}

LocalService::LocalService(const QStringList &extraArguments)
    : m_extraArguments(extraArguments)
{
}

// Ends the child before the members are destroyed, as m_dir then removes the folder the child
// works in.
LocalService::~LocalService()
{
    stop();
}

QString LocalService::programPath()
{
    return QStringLiteral(PELTO_LOCALSERVICE_SCRIPT);
}

QString LocalService::caCertificatePath()
{
    return QStringLiteral(PELTO_DEV_CA_CERT);
}

QString LocalService::serverCertificatePath()
{
    return QStringLiteral(PELTO_DEV_SERVER_CERT);
}

QString LocalService::serverKeyPath()
{
    return QStringLiteral(PELTO_DEV_SERVER_KEY);
}

// Replacing the default CA list is what limits trust to the development CA; VerifyPeer makes the
// handshake fail for a server certificate that does not chain to it.
QSslConfiguration LocalService::sslConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromPath(caCertificatePath()));
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

bool LocalService::start()
{
    // A second call on a running service succeeds and keeps its ports and token.
    if (isRunning())
        return true;
    // The folder is made only once and outlives stop(), so a later start finds the data of the run
    // before.
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/localservice-XXXXXX"));
        if (!m_dir->isValid()) {
            m_error = QStringLiteral("Cannot create a data folder: %1").arg(m_dir->errorString());
            return false;
        }
    }
    return launch();
}

bool LocalService::launch()
{
    m_process = std::make_unique<QProcess>();
    // Only the error output is passed on to the test's own; standard output stays readable here
    // because the READY line comes through it.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system pick free ports, so tests running side by side do not collide; the
    // READY line tells which ones were chosen. -B keeps Python from writing bytecode files beside
    // the sources.
    QStringList args{QStringLiteral("-B"), programPath(), QStringLiteral("serve"),
                     QStringLiteral("--data"), m_dir->path(),
                     QStringLiteral("--cert"), serverCertificatePath(),
                     QStringLiteral("--key"), serverKeyPath(),
                     QStringLiteral("--api-port"), QStringLiteral("0"),
                     QStringLiteral("--notify-port"), QStringLiteral("0"),
                     QStringLiteral("--exit-with-parent")};
#ifdef PELTO_PARTNER_API_KEY
    args << QStringLiteral("--partner-api-key") << QStringLiteral(PELTO_PARTNER_API_KEY);
#endif
    args << m_extraArguments;
    m_process->start(QStringLiteral(PELTO_PYTHON), args);
    if (!m_process->waitForStarted(kReadyTimeoutMs)) {
        m_error = QStringLiteral("Cannot start %1: %2").arg(QStringLiteral(PELTO_PYTHON), m_process->errorString());
        m_process.reset();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray line;
    // Waits in slices of at most a second and checks the deadline and the child's state before
    // each one. With 29600 ms gone, the last slice is 400 ms. A child that exits early ends the
    // wait without using up the time.
    while (!m_process->canReadLine()) {
        const qint64 left = kReadyTimeoutMs - timer.elapsed();
        if (left <= 0 || m_process->state() != QProcess::Running) {
            m_error = QStringLiteral("The local service did not report READY");
            stop();
            return false;
        }
        m_process->waitForReadyRead(int(qMin<qint64>(left, 1000)));
    }
    line = m_process->readLine().trimmed();
    if (!line.startsWith("READY ")) {
        m_error = QStringLiteral("Unexpected first line from the local service: %1").arg(QString::fromUtf8(line));
        stop();
        return false;
    }
    // "READY api=4001 notify=4002 admin-token=abc" gives the two ports and the token. The fields
    // may come in any order, unknown ones are ignored, and a value may itself contain an equals
    // sign because only the first one splits.
    for (const QByteArray &field : line.mid(6).split(' ')) {
        const int eq = field.indexOf('=');
        const QByteArray name = field.left(eq), value = field.mid(eq + 1);
        if (name == "api")
            m_apiPort = value.toInt();
        else if (name == "notify")
            m_notifyPort = value.toInt();
        else if (name == "admin-token")
            m_adminToken = QString::fromUtf8(value);
    }
    // The API port and the token are required because admin() cannot work without them. The notify
    // port may be absent and then stays 0.
    if (m_apiPort <= 0 || m_adminToken.isEmpty()) {
        m_error = QStringLiteral("Incomplete READY line: %1").arg(QString::fromUtf8(line));
        stop();
        return false;
    }
    return true;
}

// Asks the child to end and kills it only if it is still there after the time-out. Calling it with
// no process does nothing, which lets launch(), restart() and the destructor call it freely.
void LocalService::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(kStopTimeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(kStopTimeoutMs);
        }
    }
    m_process.reset();
    // Zeroed so that the ports of an ended run are not handed out.
    m_apiPort = m_notifyPort = 0;
}

bool LocalService::restart()
{
    stop();
    return start();
}

// A process that is still starting does not count as running.
bool LocalService::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString LocalService::origin() const
{
    return QStringLiteral("https://%1").arg(hostAndPort());
}

QString LocalService::baseUrl() const
{
    return origin() + QStringLiteral("/pfs");
}

// The port is 0 before a start and after stop(), and changes on restart, so addresses built from
// this must be fetched again after each start.
QString LocalService::hostAndPort() const
{
    return QStringLiteral("%1:%2").arg(QLatin1String(kHost)).arg(m_apiPort);
}

// Empty before the first start; the path remains valid after stop().
QString LocalService::dataDir() const
{
    return m_dir ? m_dir->path() : QString();
}

int LocalService::admin(const QByteArray &method, const QString &path, const QByteArray &body,
                        QJsonDocument *reply, const QByteArray &contentType)
{
    if (!isRunning()) {
        m_error = QStringLiteral("The local service is not running");
        return 0;
    }
    // Each call opens a connection of its own and closes it when the socket leaves scope.
    QSslSocket socket;
    socket.setSslConfiguration(sslConfiguration());
    socket.connectToHostEncrypted(QLatin1String(kHost), quint16(m_apiPort));
    if (!socket.waitForEncrypted(kAdminTimeoutMs)) {
        m_error = QStringLiteral("Admin connection failed: %1").arg(socket.errorString());
        return 0;
    }
    // Encodes characters a URL cannot hold, while escapes made by encodedSegment() and a query
    // after a question mark stay as they are.
    QByteArray request = method + ' ' + QUrl(path).toEncoded() + " HTTP/1.1\r\n";
    request += "Host: " + hostAndPort().toLatin1() + "\r\n";
    request += "X-Admin-Token: " + m_adminToken.toUtf8() + "\r\n";
    // Asks the service to close after replying, which lets parseReply() finish a reply that has no
    // length.
    request += "Connection: close\r\n";
    // These methods announce their body even when it is empty, with a Content-Length of 0.
    if (!body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH") {
        request += "Content-Type: " + contentType + "\r\n";
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    socket.write(request);
    QElapsedTimer timer;
    timer.start();
    QByteArray data;
    HttpReply parsed;
    for (;;) {
        // Data is taken before the state is read and parsed before giving up, so a complete reply
        // counts even if the connection closed with its last bytes.
        data += socket.readAll();
        const bool closed = socket.state() != QAbstractSocket::ConnectedState;
        if (parseReply(data, closed, &parsed))
            break;
        if (closed || timer.elapsed() > kAdminTimeoutMs) {
            m_error = QStringLiteral("Incomplete admin reply to %1 %2").arg(QString::fromLatin1(method), path);
            return 0;
        }
        // At least 1 ms, because a negative time-out of -1 would wait without limit.
        socket.waitForReadyRead(int(qMax<qint64>(1, kAdminTimeoutMs - timer.elapsed())));
    }
    // Filled for error statuses too; a body that is not JSON gives a null document.
    if (reply)
        *reply = QJsonDocument::fromJson(parsed.body);
    // An error status is still returned as it is, so callers can tell it from the 0 of a failed
    // call.
    if (parsed.status >= 300)
        m_error = QStringLiteral("Admin %1 %2 answered %3: %4")
                      .arg(QString::fromLatin1(method), path).arg(parsed.status).arg(QString::fromUtf8(parsed.body));
    return parsed.status;
}

int LocalService::adminJson(const QByteArray &method, const QString &path, const QJsonObject &body,
                            QJsonDocument *reply)
{
    return admin(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact), reply);
}

// Makes a user name fit into one path segment: "a/b" becomes "a%2Fb" instead of two segments.
static QString encodedSegment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

bool LocalService::createAccount(const QString &user, const QString &password, const QJsonObject &fields)
{
    // The two arguments are inserted after the copy, so they replace entries of the same name in
    // fields.
    QJsonObject body = fields;
    body.insert(QStringLiteral("user"), user);
    body.insert(QStringLiteral("password"), password);
    return adminJson("POST", QStringLiteral("/admin/accounts"), body) == 201;
}

bool LocalService::updateAccount(const QString &user, const QJsonObject &fields)
{
    return adminJson("PATCH", QStringLiteral("/admin/accounts/") + encodedSegment(user), fields) == 200;
}

bool LocalService::lockAccount(const QString &user, bool locked)
{
    return updateAccount(user, QJsonObject{{QStringLiteral("locked"), locked}});
}

// An empty object stands for both an unknown account and a failed call.
QJsonObject LocalService::account(const QString &user)
{
    QJsonDocument reply;
    if (admin("GET", QStringLiteral("/admin/accounts/") + encodedSegment(user), {}, &reply) != 200)
        return {};
    return reply.object();
}

bool LocalService::addFiles(const QString &user, const QJsonArray &files)
{
    // The encoded name goes in with a single arg() call. A further one would take the "%2" of an
    // escape such as "%2F" for a place marker.
    return adminJson("POST", QStringLiteral("/admin/accounts/%1/files").arg(encodedSegment(user)),
                     QJsonObject{{QStringLiteral("files"), files}}) == 201;
}

bool LocalService::setClientTasks(const QString &user, const QStringList &tasks)
{
    return adminJson("PUT", QStringLiteral("/admin/accounts/%1/client-tasks").arg(encodedSegment(user)),
                     QJsonObject{{QStringLiteral("tasks"), QJsonArray::fromStringList(tasks)}}) == 200;
}

bool LocalService::setReuploadChecksums(const QString &user, const QStringList &checksums)
{
    return adminJson("PUT", QStringLiteral("/admin/accounts/%1/reupload").arg(encodedSegment(user)),
                     QJsonObject{{QStringLiteral("checksums"), QJsonArray::fromStringList(checksums)}}) == 200;
}

// The content is sent as raw bytes instead of JSON. The name is not passed through
// encodedSegment(), so a slash in it separates path segments.
bool LocalService::putDownloadFile(const QString &name, const QByteArray &content)
{
    return admin("PUT", QStringLiteral("/admin/download/") + name, content, nullptr,
                 "application/octet-stream") == 201;
}

// A failed call also gives an empty list, so an empty result alone does not prove that nothing was
// requested.
QList<LocalService::Request> LocalService::requests(qint64 since)
{
    QList<Request> result;
    QJsonDocument reply;
    if (admin("GET", QStringLiteral("/admin/requests?since=%1").arg(since), {}, &reply) != 200)
        return result;
    const QJsonArray entries = reply.object().value(QStringLiteral("requests")).toArray();
    for (const QJsonValue &value : entries) {
        const QJsonObject e = value.toObject();
        Request r;
        r.json = e;
        // JSON numbers are read as doubles, which hold whole numbers exactly up to 2^53.
        r.seq = qint64(e.value(QStringLiteral("seq")).toDouble());
        r.listener = e.value(QStringLiteral("listener")).toString();
        r.method = e.value(QStringLiteral("method")).toString();
        r.path = e.value(QStringLiteral("path")).toString();
        r.rawPath = e.value(QStringLiteral("raw_path")).toString();
        // The query arrives as an array of name and value pairs, which keeps the order and
        // repeated names.
        for (const QJsonValue &item : e.value(QStringLiteral("query")).toArray()) {
            const QJsonArray pair = item.toArray();
            r.query.append({pair.at(0).toString(), pair.at(1).toString()});
        }
        const QJsonObject headers = e.value(QStringLiteral("headers")).toObject();
        // The names are stored as received. Request::header() lowers only the name it looks up, so
        // it relies on lower-case keys here.
        for (auto it = headers.begin(); it != headers.end(); ++it)
            r.headers.insert(it.key().toLatin1(), it.value().toString().toUtf8());
        r.bodySize = qint64(e.value(QStringLiteral("body_size")).toDouble());
        r.status = e.value(QStringLiteral("status")).toInt();
        r.outcome = e.value(QStringLiteral("outcome")).toString();
        r.authUser = e.value(QStringLiteral("auth_user")).toString();
        result.append(r);
    }
    return result;
}

// Fetches the whole record and compares the decoded path exactly, without wildcards or the query.
QList<LocalService::Request> LocalService::requestsTo(const QString &path)
{
    QList<Request> matching;
    for (const Request &r : requests()) {
        if (r.path == path)
            matching.append(r);
    }
    return matching;
}

bool LocalService::clearRequests()
{
    return admin("DELETE", QStringLiteral("/admin/requests")) == 200;
}

// -1 covers both a refused fault and a reply without a whole-number id.
int LocalService::setFault(const QJsonObject &fault)
{
    QJsonDocument reply;
    if (adminJson("POST", QStringLiteral("/admin/faults"), fault, &reply) != 201)
        return -1;
    return reply.object().value(QStringLiteral("id")).toInt(-1);
}

// Takes the fault by value so that it can add the count. With 0 or less the key is left out, and
// how often the fault applies is up to the service.
int LocalService::faultWithTimes(QJsonObject fault, int times)
{
    if (times > 0)
        fault.insert(QStringLiteral("times"), times);
    return setFault(fault);
}

int LocalService::failWithStatus(const QString &pathGlob, int status, int times, const QString &method)
{
    QJsonObject fault{{QStringLiteral("kind"), QStringLiteral("status")},
                      {QStringLiteral("path"), pathGlob},
                      {QStringLiteral("status"), status}};
    // Without a method the key is left out instead of being sent empty.
    if (!method.isEmpty())
        fault.insert(QStringLiteral("method"), method);
    return faultWithTimes(fault, times);
}

int LocalService::stall(const QString &pathGlob, double seconds, int times)
{
    return faultWithTimes({{QStringLiteral("kind"), QStringLiteral("stall")},
                           {QStringLiteral("path"), pathGlob},
                           {QStringLiteral("seconds"), seconds}},
                          times);
}

int LocalService::cutAfter(const QString &pathGlob, qint64 bytes, int times)
{
    return faultWithTimes({{QStringLiteral("kind"), QStringLiteral("cut")},
                           {QStringLiteral("path"), pathGlob},
                           {QStringLiteral("after_bytes"), bytes}},
                          times);
}

int LocalService::slowTo(const QString &pathGlob, double bytesPerSecond, int times)
{
    return faultWithTimes({{QStringLiteral("kind"), QStringLiteral("slow")},
                           {QStringLiteral("path"), pathGlob},
                           {QStringLiteral("rate"), bytesPerSecond}},
                          times);
}

// Carries no path, unlike the other fault helpers; an empty user leaves the user key out.
int LocalService::refuseCredentials(const QString &user, int times)
{
    QJsonObject fault{{QStringLiteral("kind"), QStringLiteral("refuse-auth")}};
    if (!user.isEmpty())
        fault.insert(QStringLiteral("user"), user);
    return faultWithTimes(fault, times);
}

bool LocalService::removeFault(int id)
{
    return admin("DELETE", QStringLiteral("/admin/faults/%1").arg(id)) == 200;
}

bool LocalService::clearFaults()
{
    return admin("DELETE", QStringLiteral("/admin/faults")) == 200;
}
