// tests/shellext/linkpeer.py run by Debian's python3 as a child process, playing either end
// of the Explorer link; its reports are read back one JSON object per line. A target using
// it defines PELTO_PYTHON3 and LINK_PEER_SCRIPT.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>

namespace linkpeertest {

constexpr int kPeerWaitMs = 10000;

// tests/shellext/linkpeer.py run by Debian's python3.
class LinkPeer
{
public:
    ~LinkPeer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kPeerWaitMs);
        }
    }

    bool start(const QStringList &arguments = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PELTO_PYTHON3), QStringList{QStringLiteral(LINK_PEER_SCRIPT)} + arguments);
        if (!m_process.waitForStarted(kPeerWaitMs))
            return false;
        return !next(QStringLiteral("ready")).isEmpty();
    }

    void send(const QJsonObject &command)
    {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        m_process.waitForBytesWritten(kPeerWaitMs);
    }

    // The next report of `event` (reports before it are kept for later); empty when none
    // comes in time.
    QJsonObject next(const QString &event, int timeoutMs = kPeerWaitMs)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            for (int i = 0; i < m_reports.size(); ++i) {
                if (m_reports.at(i).value(QStringLiteral("event")).toString() == event)
                    return m_reports.takeAt(i);
            }
            if (clock.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return QJsonObject();
            readAvailable(5);
        }
    }

    // The next frame received, skipping none; empty when none comes in time.
    QJsonObject nextFrame(int timeoutMs = kPeerWaitMs) { return next(QStringLiteral("frame"), timeoutMs); }

    // Frames received so far that were not taken yet.
    QList<QJsonObject> pendingFrames()
    {
        readAvailable(0);
        QList<QJsonObject> frames;
        for (int i = 0; i < m_reports.size();) {
            if (m_reports.at(i).value(QStringLiteral("event")).toString() == QLatin1String("frame"))
                frames.append(m_reports.takeAt(i));
            else
                ++i;
        }
        return frames;
    }

    // Sends a ping and waits for its pong: every frame the worker wrote before it handled
    // the ping has arrived by then. Answers the frames received before the pong.
    QList<QJsonObject> barrier(qint64 seq = 99)
    {
        send({{"op", "send"}, {"frames", QJsonArray{QJsonObject{{"type", "Ping"}, {"seq", seq}}}}});
        QList<QJsonObject> before;
        for (;;) {
            const QJsonObject frame = nextFrame();
            if (frame.isEmpty()) {
                qWarning("no pong for the barrier ping");
                return before;
            }
            if (frame.value(QStringLiteral("name")).toString() == QLatin1String("Pong")
                && qint64(frame.value(QStringLiteral("seq")).toDouble()) == seq)
                return before;
            before.append(frame);
        }
    }

private:
    void readAvailable(int waitMs)
    {
        if (!m_process.canReadLine()) {
            QSignalSpy spy(&m_process, &QProcess::readyReadStandardOutput);
            if (waitMs > 0)
                spy.wait(waitMs);
            else
                QCoreApplication::processEvents();
        }
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine();
            const QJsonObject report = QJsonDocument::fromJson(line).object();
            if (!report.isEmpty())
                m_reports.append(report);
        }
    }

    QProcess m_process;
    QList<QJsonObject> m_reports;
};

}
