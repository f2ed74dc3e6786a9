// A change source for tests: it reports what the test tells it to, can refuse subscriptions
// with a given reason (the watch limit, say) and writes down what it was asked. Install it
// for every watcher made meanwhile with FakeChangeSource::Installer; the sources made are
// found through Installer::sources().
#pragma once

#include "changesource.h"

#include <QPointer>

namespace Platform {

class FakeChangeSource : public ChangeSource
{
    Q_OBJECT

public:
    using ChangeSource::ChangeSource;

    // When set, subscribe() fails with this reason.
    QString refusal;
    QStringList subscribeCalls;
    QStringList unsubscribeCalls;

    bool subscribe(const QString &root, QString *error) override
    {
        subscribeCalls.append(root);
        if (!refusal.isEmpty()) {
            if (error)
                *error = refusal;
            return false;
        }
        if (m_roots.contains(root)) {
            if (error)
                *error = QStringLiteral("Already watching %1").arg(root);
            return false;
        }
        m_roots.append(root);
        return true;
    }
    bool unsubscribe(const QString &root) override
    {
        unsubscribeCalls.append(root);
        return m_roots.removeAll(root) > 0;
    }
    bool isSubscribed(const QString &root) const override { return m_roots.contains(root); }
    QStringList roots() const override { return m_roots; }

    void reportAdded(const QString &path) { emit added(path); }
    void reportRemoved(const QString &path) { emit removed(path); }
    void reportModified(const QString &path) { emit modified(path); }
    void reportRenamed(const QString &from, const QString &to) { emit renamed(from, to); }
    void reportOverflow() { emit overflow(); }
    // The root goes as the Linux source lets it go: unsubscribed, then announced.
    void loseRoot(const QString &root)
    {
        m_roots.removeAll(root);
        emit rootLost(root);
    }

    class Installer
    {
    public:
        // `refusal` is handed to every source made.
        explicit Installer(const QString &refusal = QString())
        {
            ChangeSource::setFactory([this, refusal](QObject *parent) {
                auto *source = new FakeChangeSource(parent);
                source->refusal = refusal;
                m_sources.append(source);
                return source;
            });
        }
        ~Installer() { ChangeSource::setFactory(nullptr); }
        Installer(const Installer &) = delete;
        Installer &operator=(const Installer &) = delete;

        // The sources made while installed that still exist, oldest first.
        QList<FakeChangeSource *> sources() const
        {
            QList<FakeChangeSource *> alive;
            for (const auto &source : m_sources) {
                if (source)
                    alive.append(source);
            }
            return alive;
        }

    private:
        QList<QPointer<FakeChangeSource>> m_sources;
    };

private:
    QStringList m_roots;
};

}
