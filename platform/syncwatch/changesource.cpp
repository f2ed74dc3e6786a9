/*
 * Keeps one process-wide factory that setFactory() replaces and create() consults on each call, so
 * a change affects only sources made later.
 */
#include "changesource.h"

#include "inotifychangesource.h"

namespace Platform {

namespace {

std::function<ChangeSource *(QObject *)> &changeSourceFactory()
{
    static std::function<ChangeSource *(QObject *)> factory;
    return factory;
}

}

ChangeSource::~ChangeSource() = default;

ChangeSource *ChangeSource::create(QObject *parent)
{
    const auto &factory = changeSourceFactory();
    if (factory)
        return factory(parent);
    return new InotifyChangeSource(parent);
}

void ChangeSource::setFactory(std::function<ChangeSource *(QObject *)> factory)
{
    // Takes no lock, so no other thread may be in create() meanwhile.
    changeSourceFactory() = std::move(factory);
}

}
