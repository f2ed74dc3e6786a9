// How a running service is reached: a local socket in the user's private runtime folder that
// answers one command line per connection ("stop", "pause", "resume", "command N",
// "status") from processes of the same user, and the stop signals (SIGTERM, SIGINT), which
// enter the event loop through a pipe. Both live on the service's main thread.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace Platform {

class ServiceControlServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<QByteArray(const QByteArray &request)>;

    explicit ServiceControlServer(Handler handler, QObject *parent = nullptr);
    ~ServiceControlServer() override;

    // Listens at `path`, taking over a socket file that nobody answers on. False, with the
    // reason, when another running instance holds it or the folder cannot be made private.
    bool listen(const QString &path, QString *error);
    // Calls `onStop` on the main thread when SIGTERM or SIGINT arrives.
    bool watchStopSignals(std::function<void()> onStop);

private:
    void serve(QLocalSocket *socket);

    Handler m_handler;
    QLocalServer m_server;
    QString m_path;
    QSocketNotifier *m_signalNotifier = nullptr;
    std::function<void()> m_onStop;
};

// Sends one command line to the service listening at `path` and returns its answer line;
// empty when nothing answers there.
QByteArray sendServiceCommand(const QString &path, const QByteArray &command, int timeoutMs);

}
