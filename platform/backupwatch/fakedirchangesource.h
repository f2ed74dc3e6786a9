// A change source that tests fill by hand: the roots added, the batches to hand out, and
// failures of the next additions. The watcher owns the source on its own thread while the
// test keeps the shared state, so every access takes the state's mutex.
#pragma once

#include "dirchangesource.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>

namespace Platform {

class FakeDirChangeSource : public DirChangeSource
{
public:
    struct State
    {
        // The key of a watched root, 0 when it is not watched.
        int keyOf(const QString &path) const
        {
            QMutexLocker lock(&mutex);
            return roots.key(path, 0);
        }
        QStringList rootPaths() const
        {
            QMutexLocker lock(&mutex);
            return roots.values();
        }
        int addAttempts() const
        {
            QMutexLocker lock(&mutex);
            return attempts;
        }
        // A batch for a watched root; false when the root is not watched.
        bool push(const QString &root, const QStringList &names, bool overflow = false)
        {
            DirChangeBatch batch;
            batch.names = names;
            batch.overflow = overflow;
            return pushBatch(root, batch);
        }
        // A batch for a watched root telling that its folder `name` could not be watched.
        bool pushUnwatched(const QString &root, const QString &name, int error)
        {
            DirChangeBatch batch;
            batch.names = QStringList{name};
            batch.unwatched.append(DirWatchError{name, error});
            return pushBatch(root, batch);
        }
        bool pushBatch(const QString &root, DirChangeBatch batch)
        {
            QMutexLocker lock(&mutex);
            batch.key = roots.key(root, 0);
            if (batch.key == 0)
                return false;
            waiting.append(batch);
            return true;
        }
        // The next `count` additions fail with `error`.
        void failNextAdds(int count, int error = ENOSPC)
        {
            QMutexLocker lock(&mutex);
            failures = count;
            failureError = error;
        }

        mutable QMutex mutex;
        QMap<int, QString> roots;
        QList<DirChangeBatch> waiting;
        int failures = 0;
        int failureError = ENOSPC;
        int attempts = 0;
    };

    explicit FakeDirChangeSource(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    int addRoot(const QString &path, int *error) override
    {
        QMutexLocker lock(&m_state->mutex);
        ++m_state->attempts;
        const int key = nextKey();
        if (m_state->failures > 0) {
            --m_state->failures;
            if (error)
                *error = m_state->failureError;
            return 0;
        }
        m_state->roots.insert(key, path);
        return key;
    }

    bool removeRoot(int key) override
    {
        QMutexLocker lock(&m_state->mutex);
        for (int i = m_state->waiting.size() - 1; i >= 0; --i) {
            if (m_state->waiting.at(i).key == key)
                m_state->waiting.removeAt(i);
        }
        return m_state->roots.remove(key) > 0;
    }

    std::optional<DirChangeBatch> pollOne() override
    {
        QMutexLocker lock(&m_state->mutex);
        if (m_state->waiting.isEmpty())
            return std::nullopt;
        return m_state->waiting.takeFirst();
    }

private:
    std::shared_ptr<State> m_state;
};

}
