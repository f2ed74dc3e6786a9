// What the upload engine puts on the wire for one file, read back as raw bytes by a plain
// QTcpServer (header order, times, byte-exact bodies, resume ranges), the upload body device
// on its own (head/file split, limiter refusals, read errors, rewinds), and both requests
// taken by the local service over TLS.
#include "pnuploaddevice.h"
#include "pnuploadratecontroller.h"
#include "uploadrequests.h"

#include "localservice.h"
#include "requestidentity.h"
#include "testtmp.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const qint64 kModified = 1714557600; // 2024-05-01T10:00:00Z
const qint64 kCreated = 1714554000;  // 2024-05-01T09:00:00Z

// One HTTP request as it arrived: the request line, the header lines in order, the body.
struct RawRequest
{
    QByteArray line;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
    QList<QByteArray> names() const
    {
        QList<QByteArray> out;
        for (const auto &h : headers)
            out << h.first;
        return out;
    }
};

// Takes whole requests (by Content-Length) and answers each with an empty 200.
class CaptureServer : public QObject
{
    Q_OBJECT
public:
    CaptureServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto *buffer = new QByteArray;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const int end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    RawRequest request;
                    const QList<QByteArray> lines = buffer->left(end).split('\n');
                    request.line = lines.first().trimmed();
                    for (int i = 1; i < lines.size(); ++i) {
                        const int colon = lines[i].indexOf(':');
                        request.headers.append({lines[i].left(colon), lines[i].mid(colon + 1).trimmed()});
                    }
                    const int length = request.header("Content-Length").toInt();
                    if (buffer->size() < end + 4 + length)
                        return;
                    request.body = buffer->mid(end + 4, length);
                    buffer->clear();
                    requests.append(request);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                    delete buffer;
                    socket->deleteLater();
                });
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    QList<RawRequest> requests;

private:
    QTcpServer m_server;
};

// The whole body as the network layer takes it: reads until the end (one read never crosses
// from the head into the file).
QByteArray readBody(QIODevice &device)
{
    QByteArray body;
    for (int i = 0; i < 1000 && !device.atEnd(); ++i)
        body += device.read(65536);
    return body;
}

QByteArray md5Of(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

}

class UploadRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hashPostCarriesTheFileHeadersInOrder_data();
    void hashPostCarriesTheFileHeadersInOrder();
    void uploadBodiesAreHeadFileAndTail_data();
    void uploadBodiesAreHeadFileAndTail();
    void boundaryIsBase64OfTheSha1OfAUuid();
    void fileNamesArePercentEncoded_data();
    void fileNamesArePercentEncoded();
    void readsNeverMixHeadAndFile();
    void aZeroGrantReadsNothing();
    void aReadErrorSendsTheTail();
    void aRewoundResumedBodyRestartsAtTheOffset();
    void theLocalServiceTakesBothOverTls();

private:
    // A file of `size` bytes with the test's modification time, and its sync row.
    QString makeFile(const QString &name, int size, PNFLq *row);
    // Posts and waits for the reply; the raw request the server took.
    bool send(QNetworkRequest request, QIODevice *body, RawRequest *taken);

    QTemporaryDir m_dir{testTempRoot() + QStringLiteral("/uploadrequests-XXXXXX")};
    CaptureServer m_capture;
    QNetworkAccessManager m_nam;
};

void UploadRequestsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_capture.listen());
    RequestIdentity::resetForTesting();
    RequestIdentity::initialize(m_capture.origin() + QStringLiteral("/pfs"));
    RequestIdentity::setCredentials(QStringLiteral("anna"), QStringLiteral("s3cret pass"));
    QFile key(QStringLiteral(PELTO_SECRET_PUBLIC_KEY_FILE));
    QVERIFY(key.open(QIODevice::ReadOnly));
    QVERIFY(RequestIdentity::setServerKey(key.readAll()));
    RequestIdentity::setDeviceIds(QStringLiteral("0123456789abcdef-cid"), QStringLiteral("sid-1"),
                                  QStringLiteral("My PC"));
    QVERIFY(!RequestIdentity::current().clientIdHeader().isEmpty());
}

QString UploadRequestsTest::makeFile(const QString &name, int size, PNFLq *row)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 256) & 0xff);
    file.write(data);
    file.flush();
    file.setFileTime(QDateTime::fromSecsSinceEpoch(kModified, Qt::UTC), QFileDevice::FileModificationTime);
    file.close();
    *row = PNFLq(QFileInfo(path));
    row->setMd5(QString::fromLatin1(md5Of(data)));
    row->setCreated(kCreated);
    return path;
}

bool UploadRequestsTest::send(QNetworkRequest request, QIODevice *body, RawRequest *taken)
{
    const int before = m_capture.requests.size();
    QNetworkReply *reply = body ? m_nam.post(request, body) : m_nam.post(request, QByteArray());
    QSignalSpy finished(reply, &QNetworkReply::finished);
    const bool done = finished.wait(20000);
    reply->deleteLater();
    if (!done || m_capture.requests.size() != before + 1) {
        qWarning() << "no request taken:" << reply->errorString();
        return false;
    }
    *taken = m_capture.requests.last();
    return true;
}

void UploadRequestsTest::hashPostCarriesTheFileHeadersInOrder_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("joined");
    QTest::newRow("no query") << QString() << QByteArray("?");
    QTest::newRow("a query already") << QStringLiteral("?x=1") << QByteArray("?x=1&");
}

// Faults caught: file headers before the identity's or out of order, a time text without the
// "Z" of Qt's UTC form or without the zone text, "cphash" joined with "?" after a query, a
// body on the hash post.
void UploadRequestsTest::hashPostCarriesTheFileHeadersInOrder()
{
    QFETCH(QString, query);
    QFETCH(QByteArray, joined);
    PNFLq row;
    QVERIFY(!makeFile(QStringLiteral("empty.txt"), 0, &row).isEmpty());
    const QString url = m_capture.origin() + QStringLiteral("/pfs/anna/My%20PC/Data/a%20b.txt") + query;
    RawRequest taken;
    QVERIFY(send(UploadRequests::hashPost(url, row, RequestIdentity::current()), nullptr, &taken));
    QCOMPARE(taken.line, "POST /pfs/anna/My%20PC/Data/a%20b.txt" + joined
                             + "cphash=d41d8cd98f00b204e9800998ecf8427e HTTP/1.1");
    const QList<QByteArray> names = taken.names();
    const int start = names.indexOf("X-Pfs-DeviceName");
    QVERIFY(start > names.indexOf("X-PeltoAPIVersion") && names.indexOf("X-PeltoAPIVersion") > names.indexOf("User-Agent"));
    QCOMPARE(names.mid(start + 1, 6),
             (QList<QByteArray>{"PCreated", "PModified", "PMd5", "PSize", "px_csid", "Content-Type"}));
    QCOMPARE(taken.header("PCreated"), QByteArray("2024-05-01T09:00:00Z+00:00"));
    QCOMPARE(taken.header("PModified"), QByteArray("2024-05-01T10:00:00Z+00:00"));
    QCOMPARE(taken.header("PMd5"), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(taken.header("PSize"), QByteArray("0"));
    QCOMPARE(taken.header("px_csid"), RequestIdentity::current().clientIdHeader());
    QCOMPARE(taken.header("Content-Type"), QByteArray("application/octet-stream"));
    QCOMPARE(taken.header("Content-Length"), QByteArray("0"));
    // Basic credentials never travel over plain http.
    QVERIFY(taken.header("Authorization").isEmpty());
    QVERIFY(taken.body.isEmpty());
}

void UploadRequestsTest::uploadBodiesAreHeadFileAndTail_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("offset");
    QTest::newRow("empty file") << 0 << 0;
    QTest::newRow("1000 bytes") << 1000 << 0;
    QTest::newRow("resumed from 400") << 1000 << 400;
}

// Faults caught: a body that differs from head + file[offset..] + tail by one byte, a
// Content-Length of the whole file on a resume, a range whose total is the file size rather
// than the body's, a quoted boundary, one boundary line before the file part.
void UploadRequestsTest::uploadBodiesAreHeadFileAndTail()
{
    QFETCH(int, size);
    QFETCH(int, offset);
    PNFLq row;
    const QString path = makeFile(QStringLiteral("body-%1-%2.bin").arg(size).arg(offset), size, &row);
    QVERIFY(!path.isEmpty());
    QFile source(path);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray content = source.readAll();

    auto *device = new pnUploadDevice(path, row.md5(), 0, row.created(), &m_nam);
    QVERIFY(device->open(QIODevice::ReadOnly));
    if (offset)
        QVERIFY(device->seekFile(offset));
    const QByteArray head = device->head();
    const QByteArray tail = device->tail();
    const QString url = m_capture.origin() + QStringLiteral("/pfs/anna/My%20PC/Data/f.bin");
    RawRequest taken;
    QVERIFY(send(UploadRequests::upload(url, row, *device, RequestIdentity::current(), offset, size), device, &taken));

    QCOMPARE(taken.body, head + content.mid(offset) + tail);
    QCOMPARE(taken.header("Content-Length").toLongLong(), qint64(head.size() + size - offset + tail.size()));
    if (offset)
        QCOMPARE(taken.header("Content-range"),
                 QByteArray("bytes 400-999/") + QByteArray::number(head.size() + 1000 + tail.size()));
    else
        QVERIFY(taken.header("Content-range").isNull());
    const QByteArray boundary = device->boundary().toLatin1();
    QCOMPARE(taken.header("Content-Type"), "multipart/form-data; boundary=" + boundary);
    const QByteArray line = "--" + boundary + "\r\n";
    QVERIFY(head.startsWith(line + "Content-Disposition: form-data; name=\"md5\"\r\n\r\n" + row.md5().toLatin1()
                            + "\r\n" + line + "Content-Disposition: form-data; name=\"modified\"\r\n\r\n"
                            + "2024-05-01T10:00:00Z+00:00\r\n" + line
                            + "Content-Disposition: form-data; name=\"created\"\r\n\r\n"
                            + "2024-05-01T09:00:00Z+00:00\r\n" + line + line
                            + "Content-Disposition: form-data; name=\"file\"; filename=\""
                            + UploadRequests::encodedFileName(path) + "\"\r\n"));
    QVERIFY(head.endsWith("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n"));
    QCOMPARE(tail, "\r\n--" + boundary + "--");
}

void UploadRequestsTest::boundaryIsBase64OfTheSha1OfAUuid()
{
    const QString a = UploadRequests::newBoundary();
    QCOMPARE(a.size(), 28);
    QVERIFY(a.endsWith(QLatin1Char('=')));
    QCOMPARE(QByteArray::fromBase64(a.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).size(), 20);
    QVERIFY(a != UploadRequests::newBoundary());
}

void UploadRequestsTest::fileNamesArePercentEncoded_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("unix path") << "/home/u/a b.txt" << QByteArray("%2Fhome%2Fu%2Fa%20b.txt");
    QTest::newRow("drive path") << "C:/a b.txt" << QByteArray("C%3A%2Fa%20b.txt");
    QTest::newRow("unreserved and utf-8") << QString::fromUtf8("\xc3\xa6~-._+%") << QByteArray("%C3%A6~-._%2B%25");
}

void UploadRequestsTest::fileNamesArePercentEncoded()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, encoded);
    QCOMPARE(UploadRequests::encodedFileName(path), encoded);
}

// Fault caught: a first read that runs from the head into the file's bytes.
void UploadRequestsTest::readsNeverMixHeadAndFile()
{
    PNFLq row;
    const QString path = makeFile(QStringLiteral("mix.bin"), 1000, &row);
    pnUploadDevice device(path, row.md5(), 0, row.created());
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.size(), qint64(device.head().size() + 1000 + device.tail().size()));
    QCOMPARE(device.read(1 << 20).size(), device.head().size());
    QVERIFY(!device.atEnd());
    QCOMPARE(device.read(1 << 20).size(), 1000 + device.tail().size());
    QVERIFY(device.atEnd());
    QCOMPARE(device.bytesAvailable(), qint64(0));
    QVERIFY(!device.seek(5));
}

// Faults caught: a refused read that delivers bytes anyway, or that is not counted as
// starved (the device would never borrow).
void UploadRequestsTest::aZeroGrantReadsNothing()
{
    PNFLq row;
    const QString path = makeFile(QStringLiteral("zero.bin"), 1000, &row);
    pnUploadRateController limiter(nullptr, false);
    limiter.changeRate(10240);
    pnUploadDevice device(path, row.md5(), 0, row.created());
    device.setRateController(&limiter);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.read(1500).size(), 1500 > device.head().size() ? device.head().size() : 1500);
    QCOMPARE(limiter.used(), qint64(1500));
    limiter.allowance(100000, 0); // the rest of the budget goes elsewhere
    QCOMPARE(device.read(4096).size(), 0);
    QCOMPARE(device.starvedReads(), 1);
    QCOMPARE(limiter.devices().size(), 0);
    QSignalSpy ready(&device, &QIODevice::readyRead);
    limiter._schedulerTick();
    QCOMPARE(ready.count(), 1);
    QVERIFY(device.read(4096).size() > 0);
    QCOMPARE(device.starvedReads(), 0);
}

// Fault caught: a failing file read that ends the body without its closing boundary.
void UploadRequestsTest::aReadErrorSendsTheTail()
{
    PNFLq row;
    const QString path = makeFile(QStringLiteral("error.bin"), 1000, &row);
    pnUploadDevice device(path, row.md5(), 0, row.created());
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.read(device.head().size()), device.head());
    device.file()->close();
    QCOMPARE(device.read(4096), device.tail());
    QVERIFY(device.atEnd());
    QCOMPARE(device.read(4096).size(), 0);
}

// Fault caught (mended): a rewind of a resumed body that starts the file part at byte 0 while
// the headers announce the range from the offset; a resumed body whose size() is the whole
// file's, which Qt 5 takes as the body's length.
void UploadRequestsTest::aRewoundResumedBodyRestartsAtTheOffset()
{
    PNFLq row;
    const QString path = makeFile(QStringLiteral("rewind.bin"), 1000, &row);
    QFile source(path);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray content = source.readAll();
    pnUploadDevice device(path, row.md5(), 0, row.created());
    QVERIFY(!device.seekFile(400));
    QVERIFY(device.open(QIODevice::ReadOnly));
    QVERIFY(device.seekFile(400));
    const QByteArray expected = device.head() + content.mid(400) + device.tail();
    QCOMPARE(device.size(), qint64(expected.size()));
    const QByteArray first = readBody(device);
    QCOMPARE(first.size(), expected.size());
    QCOMPARE(first, expected);
    QSignalSpy reset(&device, &pnUploadDevice::streamReset);
    QVERIFY(device.seek(0));
    QCOMPARE(reset.count(), 1);
    QCOMPARE(device.bytesAvailable(), qint64(expected.size()));
    const QByteArray again = readBody(device);
    QCOMPARE(again.size(), expected.size());
    QCOMPARE(again, expected);
}

// Faults caught: a body or header the service cannot parse (unquoted boundary with "+", "/",
// "=", the doubled boundary line, the "...Z+00:00" times), or a hash post the service does not
// recognise as the same content.
void UploadRequestsTest::theLocalServiceTakesBothOverTls()
{
    LocalService service;
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    QVERIFY(service.createAccount(QStringLiteral("anna"), QStringLiteral("s3cret pass")));
    QCOMPARE(service.adminJson("POST", QStringLiteral("/admin/accounts/anna/mountpoints"),
                               {{"device", "My PC"}, {"name", "Data"}}),
             201);
    RequestIdentity::initialize(service.baseUrl());
    PNFLq row;
    const QString path = makeFile(QStringLiteral("tls.bin"), 70000, &row);
    const QString folder = service.baseUrl() + QStringLiteral("/anna/My%20PC/Data/");

    auto post = [&](QNetworkRequest request, QIODevice *body, QByteArray *reply) {
        request.setSslConfiguration(LocalService::sslConfiguration());
        QNetworkReply *r = body ? m_nam.post(request, body) : m_nam.post(request, QByteArray());
        QSignalSpy finished(r, &QNetworkReply::finished);
        if (!finished.wait(30000))
            return 0;
        *reply = r->readAll();
        r->deleteLater();
        return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    QByteArray reply;
    QCOMPARE(post(UploadRequests::hashPost(folder + QStringLiteral("a.bin"), row, RequestIdentity::current()), nullptr,
                  &reply),
             404);
    auto *device = new pnUploadDevice(path, row.md5(), 0, row.created(), &m_nam);
    QVERIFY(device->open(QIODevice::ReadOnly));
    QCOMPARE(post(UploadRequests::upload(folder + QStringLiteral("a.bin"), row, *device, RequestIdentity::current()),
                  device, &reply),
             200);
    QVERIFY2(reply.contains("<state>COMPLETED</state>") && reply.contains(row.md5().toLatin1()), reply.constData());
    QVERIFY2(reply.contains("<modified>2024-05-01-T10:00:00Z</modified>"), reply.constData());
    QCOMPARE(post(UploadRequests::hashPost(folder + QStringLiteral("b.bin"), row, RequestIdentity::current()), nullptr,
                  &reply),
             200);
    QVERIFY(reply.contains("<state>COMPLETED</state>"));
    const auto uploads = service.requestsTo(QStringLiteral("/pfs/anna/My PC/Data/a.bin"));
    QCOMPARE(uploads.size(), 2);
    QCOMPARE(uploads.last().bodySize, device->size());
    RequestIdentity::initialize(m_capture.origin() + QStringLiteral("/pfs"));
}

QTEST_GUILESS_MAIN(UploadRequestsTest)
#include "uploadrequests.moc"
