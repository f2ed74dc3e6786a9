// Transfer speed of the two transfer tables: each monitored item collects byte-count samples
// (deltas: what a transfer grew by since its last report), and its rate is the bytes received
// within the last 5000 ms divided by that span. An item that began less than a window ago is
// measured over the time it has run. A total item named "this" receives every sample of
// every item; its span is always the whole window.
//
// A plain member of its table model, used on that model's (the GUI) thread only; no lock.
// Samples expire only when a rate is asked for. Misuse (a duplicate or missing key) is told
// to Qt's debug stream, not to a named logger.
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>
#include <memory>

class MonotonicClock;

class PRateMonitor : public QObject
{
    Q_OBJECT

public:
    // The window over which a rate is measured.
    static constexpr qint64 kWindowMs = 5000;
    // The span of an item whose clock started this very millisecond, so that no rate divides
    // by zero.
    static constexpr qint64 kMinimumSpanMs = 10;

    struct Sample
    {
        qint64 takenMs;
        qint64 bytes;
    };

    struct Item
    {
        QString name;
        QList<Sample> samples; // oldest first
        qint64 startedMs = -1; // -1 until the first sample
    };

    // `clock` (not owned; null for the system's monotonic clock) lets tests move time.
    explicit PRateMonitor(const MonotonicClock *clock = nullptr, QObject *parent = nullptr);
    ~PRateMonitor() override;

    void addItem(const QString &key);
    void addBytes(const QString &key, qint64 bytes);
    void removeItem(const QString &key);
    // Bytes per second of one item over the last window; 0 for an unknown key.
    qint64 rateFor(const QString &key);
    // Bytes per second of all items together over the last window.
    qint64 totalRate();

    bool hasItem(const QString &key) const { return m_items.count(key) > 0; }
    int sampleCount(const QString &key) const;
    int totalSampleCount() const { return int(m_total.samples.size()); }

private:
    qint64 now() const;
    qint64 rateOf(Item &item, bool spanFromStart);

    const MonotonicClock *m_clock;
    // Ordered by key, so that whatever walks them does so the same way each run.
    std::map<QString, std::unique_ptr<Item>> m_items;
    Item m_total;
    QSet<QString> m_started;
};
