// The GUI-side state hub: connected, paused, account-locked and synchronising state, byte
// counters coalesced in time, system messages, capacity errors, the client-identity error,
// and suspend and resume of the machine.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

class QTimer;
class sleepmanager;

namespace Pn {
// The kind of an error posted to the hub; only capacity errors are counted.
enum Error {
    ErrorCapacity = 0,
    ErrorOther = 1,
};
}
Q_DECLARE_METATYPE(Pn::Error)

class pnStateManager : public QObject
{
    Q_OBJECT

public:
    // Bits of the state word.
    enum StateBit {
        BusyFirst = 2,
        BusySecond = 4,
        Connected = 64,
        Paused = 256,
        CapacityErrorState = 2048,
        AccountLocked = 4096,
        Synchronising = 8192,
    };

    // The process-wide hub over the process-wide sleep manager; created on the first call
    // under a mutex of its own and kept until the process ends. Its slots run on the thread
    // of the program's event loop.
    static pnStateManager *instance();

    // Any thread: queued to the hub.
    static void addSystemMessage(const QString &title, const QString &message, const QString &sender);
    static void addError(qint64 numfiles, qint64 numbytes, Pn::Error err);

    // A hub over the given sleep manager (tests build their own with a fake one).
    explicit pnStateManager(sleepmanager *sleep, QObject *parent = nullptr);
    ~pnStateManager() override;

    int state() const { return m_state; }
    qint64 bytesUpload() const { return m_bytesUpload; }
    qint64 bytesDownload() const { return m_bytesDownload; }

    // How long byte-counter changes are gathered before one bytesChanged.
    static constexpr int kBytesIntervalMs = 2000;
    void setBytesInterval(int ms) { m_bytesIntervalMs = ms; }

public slots:
    void _addSystemMessage(const QString &title, const QString &message, const QString &sender);
    void _addError(qint64 numfiles, qint64 numbytes, Pn::Error err);
    void _addCSIDError(const QString &cause);
    void setBytesDownload(qint64 bytes);
    void setBytesUpload(qint64 bytes);
    void addState(int bits, const QString &text);
    void addState(int bits);
    void removeState(int bits);
    void toggleState(int bits);
    void timeoutBytesTimer();

signals:
    void syncing(bool is);
    void stateChanged(pnStateManager *const manager);
    void systemMessageAdded(const QString &title, const QString &message, const QString &sender);
    void bytesChanged(qint64 up, qint64 down);
    void connectedStateChanged(bool on);
    void pausedStateChanged(bool paused);
    void CSIDError(const QString &cause);
    void capacityError(qint64 files, qint64 bytes);
    void accountLockedChanged(bool locked);
    void windowsResumed();
    void windowsSuspended();

private:
    void keepAwake(bool on);
    void startBytesTimer();

    sleepmanager *m_sleep = nullptr;
    int m_state = 0;
    qint64 m_bytesDownload = 0;
    qint64 m_bytesUpload = 0;
    qint64 m_capacityErrorBytes = 0;
    qint64 m_capacityErrorFiles = 0;
    QTimer *m_bytesTimer = nullptr;
    int m_bytesIntervalMs = kBytesIntervalMs;
};
