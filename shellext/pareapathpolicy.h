// How the area map compares item paths with the synced roots, and how paths turn from their
// wire form ("/" separators) into the map's form and back. Two policies:
// - the shell's: "\" separators; a path equal to a root matches in exact letter case, a path
//   below a root in any letter case;
// - this platform's: "/" separators and exact letter case throughout ("\" is an ordinary
//   character of a name here, so it is never converted).
#pragma once

#include <QString>

class PAreaPathPolicy
{
public:
    enum Kind { ShellPaths, LinuxPaths };

    static PAreaPathPolicy shellPaths() { return PAreaPathPolicy(ShellPaths); }
    static PAreaPathPolicy linuxPaths() { return PAreaPathPolicy(LinuxPaths); }

    Kind kind() const { return m_kind; }
    QChar separator() const;
    // Letter case of the "below a root" and "below a folder" tests.
    Qt::CaseSensitivity prefixCase() const;

    // A wire path in the map's form.
    QString fromWire(const QString &path) const;
    // A root as the map keeps it: trailing "/" removed (a root "/" stays), then fromWire.
    QString rootFromWire(const QString &path) const;
    // A path of the map's form (or as the shell gives it) in wire form.
    QString toWire(const QString &path) const;

private:
    explicit PAreaPathPolicy(Kind kind)
        : m_kind(kind)
    {
    }
    Kind m_kind;
};
