// The bandwidth limit of all uploads of the process together. Every 200 ms tick hands out a
// budget of a fifth of the configured rate (setting network/uploadrate, bytes per second; 0
// switches the limit off) to the upload bodies as the network layer reads them. A body that
// keeps being refused may borrow beyond the budget in slices that shrink while the borrowing
// goes on (the pressure); borrowed bytes count against the next tick. At each tick the
// bodies that got nothing are woken first, then every body.
//
// One per process, a child of the uploader, on the engine thread with the bodies it serves.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class PNSettings;
class QTimer;

class pnUploadRateController : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 200;
    static constexpr int kMaxPressure = 200;

    // Reads the rate from the settings and starts the tick, unless `startTicking` is false
    // (tests tick by hand).
    explicit pnUploadRateController(QObject *parent = nullptr, bool startTicking = true);

    // How many of `wanted` bytes a body may deliver now, `starvedReads` being the reads in a
    // row it was refused; counted as used when granted.
    qint64 allowance(qint64 wanted, int starvedReads);

    bool isEnabled() const { return m_enabled; }
    qint64 rate() const { return m_rate; }
    qint64 budget() const { return m_budget; }
    qint64 used() const { return m_used; }
    qint64 extra() const { return m_extra; }
    int pressure() const { return m_pressure; }
    bool hasKeyedBudget(const QString &key) const { return m_keyed.contains(key); }
    qint64 keyedBudget(const QString &key) const { return m_keyed.value(key).budget; }
    QList<QObject *> devices() const { return m_devices; }

    // The slice a grant of `wanted` bytes is cut to at the current pressure: at least 1024.
    qint64 slice(qint64 wanted) const;

public slots:
    void changeRate(qint64 rate);
    void rateChanged(PNSettings *const settings);
    void addUploadDevice(QObject *device);
    void usedNotification(QObject *device);
    void removeStarved(QObject *device);
    void starvedNotification(QObject *device);
    void _schedulerTick();
    void changeRate(qint64 rate, const QString &key);
    void removeIfRated(const QString &key);

signals:
    void newBytesReady();

private:
    struct KeyedBudget
    {
        qint64 budget = 0;
        qint64 used = 0;
    };

    bool m_enabled = false;
    qint64 m_rate = 0;
    qint64 m_budget = 0;
    qint64 m_used = 0;
    qint64 m_extra = 0;
    int m_pressure = 0;
    QTimer *m_timer;
    QList<QObject *> m_devices;
    QList<QObject *> m_usedList;
    QList<QObject *> m_starvedList;
    QHash<QString, KeyedBudget> m_keyed;
};
