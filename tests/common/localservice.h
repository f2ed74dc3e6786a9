// The local service (tools/localservice) for one integration test: started on free
// ports with a fresh data folder and the development certificates, stopped by the
// destructor. The admin calls are blocking socket round trips that never spin the
// test's event loop.
//
// Link the test with pelto_localservice_test() (tools/localservice/CMakeLists.txt);
// it supplies the paths of the program and the certificates.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class LocalService
{
public:
    // One recorded request, as the service saw it.
    struct Request
    {
        qint64 seq = 0;
        QString listener; // "api", or "notify" for the notification module's entries
        QString method;
        QString path;    // decoded
        QString rawPath; // as sent, percent-encoded
        QList<QPair<QString, QString>> query; // decoded, in order
        QMap<QByteArray, QByteArray> headers; // lower-case names
        qint64 bodySize = 0;
        int status = 0;
        QString outcome; // "ok", "cut", "cancelled", "disconnected", "error"
        QString authUser;
        QJsonObject json; // the whole entry

        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
        bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
        QString queryItem(const QString &name) const;
    };

    explicit LocalService(const QStringList &extraArguments = {});
    ~LocalService();
    LocalService(const LocalService &) = delete;
    LocalService &operator=(const LocalService &) = delete;

    // Starts the program and waits for its READY line (at most 30 s).
    bool start();
    void stop();
    // Stops and starts again on the same data folder (the ports change).
    bool restart();
    bool isRunning() const;
    QString errorString() const { return m_error; }

    int apiPort() const { return m_apiPort; }
    int notifyPort() const { return m_notifyPort; } // 0 when no notification listener runs
    QString origin() const;                         // "https://127.0.0.1:<api port>"
    QString baseUrl() const;                        // origin() + "/pfs", the client's server base URL
    QString hostAndPort() const;                    // "127.0.0.1:<api port>"
    QString dataDir() const;
    QString adminToken() const { return m_adminToken; }

    static QString programPath();
    static QString caCertificatePath();
    static QString serverCertificatePath();
    static QString serverKeyPath();
    // Trusts the development CA and nothing else.
    static QSslConfiguration sslConfiguration();

    // Accounts. Fields: email, capacity, usage, max_devices, locked, read_locked,
    // write_locked, quota_write_locked, business_role, business_name, password.
    bool createAccount(const QString &user, const QString &password, const QJsonObject &fields = {});
    bool updateAccount(const QString &user, const QJsonObject &fields);
    bool lockAccount(const QString &user, bool locked);
    QJsonObject account(const QString &user);
    // Files: {"device", "mountpoint", "path", "content" | "content_b64" | "size"+"md5",
    // "state", "deleted", "folder", ...}; see tools/localservice/lsvc/admin.py.
    bool addFiles(const QString &user, const QJsonArray &files);
    bool setClientTasks(const QString &user, const QStringList &tasks);
    bool setReuploadChecksums(const QString &user, const QStringList &checksums);
    bool putDownloadFile(const QString &name, const QByteArray &content);

    // The request record (requests after `since`, a sequence number).
    QList<Request> requests(qint64 since = 0);
    QList<Request> requestsTo(const QString &path);
    bool clearRequests();

    // Faults (tools/localservice/lsvc/faults.py); each returns the fault's id, or -1.
    int setFault(const QJsonObject &fault);
    int failWithStatus(const QString &pathGlob, int status, int times = 0, const QString &method = {});
    int stall(const QString &pathGlob, double seconds, int times = 0);
    int cutAfter(const QString &pathGlob, qint64 bytes, int times = 0);
    int slowTo(const QString &pathGlob, double bytesPerSecond, int times = 0);
    int refuseCredentials(const QString &user, int times = 0);
    bool removeFault(int id);
    bool clearFaults();

    // Any admin call: the HTTP status (0 when the call failed), the reply in *reply.
    int admin(const QByteArray &method, const QString &path, const QByteArray &body = {},
              QJsonDocument *reply = nullptr, const QByteArray &contentType = "application/json");
    int adminJson(const QByteArray &method, const QString &path, const QJsonObject &body,
                  QJsonDocument *reply = nullptr);

private:
    bool launch();
    int faultWithTimes(QJsonObject fault, int times);

    QStringList m_extraArguments;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_apiPort = 0;
    int m_notifyPort = 0;
    QString m_adminToken;
    QString m_error;
};
