// The shell's refresh of one item (SHChangeNotify with SHCNE_UPDATEITEM and
// SHCNF_PATHW | SHCNF_FLUSHNOWAIT): there is no shell here to take it, so the call goes to
// a sink that the program hosting the extension installs (tests install a recording one).
// Without a sink the refresh is dropped.
#pragma once

#include <QString>

#include <functional>

namespace PShellNotify {

constexpr long kUpdateItem = 0x2000;          // SHCNE_UPDATEITEM
constexpr unsigned kPathFlushNoWait = 0x3005; // SHCNF_PATHW | SHCNF_FLUSHNOWAIT

using Sink = std::function<void(long event, unsigned flags, const QString &path)>;

// Installs the process's sink (an empty one removes it); safe on any thread.
void setSink(Sink sink);
// Hands one refresh to the process's sink.
void changeNotify(long event, unsigned flags, const QString &path);

}
