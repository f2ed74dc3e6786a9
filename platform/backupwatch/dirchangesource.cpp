/*
 * Hands out root keys from one atomic counter, starting at 1.
 */
#include "dirchangesource.h"

#include <atomic>

namespace Platform {

DirChangeSource::~DirChangeSource() = default;

int DirChangeSource::nextKey()
{
    static std::atomic<int> counter{1};
    return counter.fetch_add(1);
}

}
