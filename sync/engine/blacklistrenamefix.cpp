/*
 * Holds one rename until a second one brings the file back or the timer, started on construction,
 * runs out.
 */
#include "blacklistrenamefix.h"

#include "plog.h"

namespace PFSEvents {

namespace {

auto *renameFixLog = plog::logger("PSFTBLRFix");

}

BlacklistRenameFix::BlacklistRenameFix(const QString &from, const QString &to, int intervalMs, QObject *parent)
    : QObject(parent), from(from), to(to)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &BlacklistRenameFix::timeout);
    m_timer.start(intervalMs);
}

bool BlacklistRenameFix::matches(const QString &oldPath, const QString &newPath)
{
    // With `from` as /d/a.doc, a rename of /d/x.tmp to /d/A.doc is a hit; killmenow() then no
    // longer comes.
    if (from.compare(newPath, Qt::CaseInsensitive) == 0) {
        renameFixLog->trace("Rename to modify hit %1 >> %2 and back", from, to);
        m_timer.stop();
        return true;
    }
    renameFixLog->trace("No hit \n%1 != \n%2 \n|| \n%3 != \n%4", from, newPath, to, oldPath);
    return false;
}

void BlacklistRenameFix::timeout()
{
    emit killmenow();
}

}
