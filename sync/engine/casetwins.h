// Local case twins: this platform's file systems hold "Photos" and "photos" side by side, the
// service compares names without letter case and cannot hold both. The first of two such
// names to be synchronised (the one the sync database holds a row for, or the one the
// controller let through earlier in this run) is the held twin; a later one is kept out of
// sync by the controller as a blocked entry (BlockedCaseTwin), left as it is on disk.
//
// The look-up is cheap for the usual path: a 64-bit digest of the path without case is
// looked for in the store's filter of row paths and in the names let through; only when one
// matches is the folder listed to find the sibling it stands for.
//
// Owned by the sync controller, on the sync thread; no lock.
#pragma once

#include <QSet>
#include <QString>

namespace PDao {
class PSyncDatabase;
}

namespace PSync {

class CaseTwins
{
public:
    explicit CaseTwins(PDao::PSyncDatabase *db) : m_db(db) {}

    // The path of the held item whose name equals the last name of `path` but for letter
    // case, in the same folder; empty when there is none (or `path` is the held one
    // itself). `except` is left out (a rename's old path).
    QString heldTwinOf(const QString &path, const QString &except = QString()) const;
    // The path goes to the service: a later twin of it is the one kept out.
    void claim(const QString &path);
    // Every claimed item has its row by now (or failed): the rows speak for them.
    void clearClaims();
    int claimCount() const { return m_claimedExact.size(); }

    // The last names of two paths are equal but for letter case (the folders are not compared).
    static bool sameNameButCase(const QString &a, const QString &b);

private:
    bool isHeld(const QString &path) const;

    PDao::PSyncDatabase *m_db;
    QSet<quint64> m_claimedFolded;
    QSet<quint64> m_claimedExact;
};

}
