// The download bandwidth of the whole client: a budget of half the rate per 500 ms tick,
// shared by every download instance first come, first served. An instance that got nothing
// is woken first at the next tick (starvedDownloadsGogo), then every instance
// (otherDownloadsGogo). A rate of 0 switches the limit off.
//
// Made by the downloader's init on the downloader's thread, without parent, and used only
// there (direct calls and its own timer), so it needs no lock. Tests drive newSecond() by
// hand and never call start().
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;

class PRateController : public QObject
{
    Q_OBJECT

public:
    // The tick: the budget of one tick is half the rate per second.
    static constexpr int kTickMs = 500;

    explicit PRateController(QObject *parent = nullptr);

    // Makes the tick timer on the first call and starts it; sets the rate.
    void start(qint64 rate, int tickMs = kTickMs);
    // How many of `wanted` bytes the download `key` may read now: all of them or none.
    qint64 requestBytes(qint64 wanted, const QString &key);

    qint64 rate() const { return m_rate; }
    bool isLimited() const { return m_limited; }
    qint64 used() const { return m_used; }
    bool isStarved(const QString &key) const { return m_starved.contains(key); }
    int starvedCount() const { return m_starved.size(); }

signals:
    void starvedDownloadsGogo();
    void otherDownloadsGogo();

public slots:
    void addStarved(const QString &key);
    void removeStarved(const QString &key);
    void endRateControllerForId(const QString &key);
    bool isSingleRated(const QString &key) const;
    void changeRate(qint64 rate);
    void changeRate(qint64 rate, const QString &key);
    qint64 availiablePerTick() const;
    qint64 availiablePerTick(const QString &key) const;
    void newSecond();

private:
    qint64 m_rate = 0;
    bool m_limited = false;
    qint64 m_used = 0;
    QStringList m_singleRated;
    QHash<QString, qint64> m_idRate;
    QHash<QString, qint64> m_idUsed;
    QStringList m_starved;
    QTimer *m_timer = nullptr;
};
