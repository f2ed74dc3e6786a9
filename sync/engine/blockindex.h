// The process-wide index of blocked sync entries; announces its counters as they change.
#pragma once

#include "blockstate.h"

#include <QObject>

namespace PSync {

class BlockIndex : public QObject
{
    Q_OBJECT

public:
    // Created on first call; never destroyed while the program runs.
    static BlockIndex *instance();

    BlockState state() const;
    void setState(const BlockState &state);

signals:
    void StateChanged(PSync::BlockState state);

private:
    BlockIndex() = default;

    BlockState m_state;
};

}
