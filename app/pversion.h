// The version an update manifest offers: four numbers (major, minor, hotfix, build), each -1
// while unknown, compared field by field.
#pragma once

#include <QString>

class PVersion
{
public:
    PVersion() = default;
    PVersion(int major, int minor, int hotfix, int build);

    // A version text as setVersion reads it, without its warning; -1.-1.-1.-1 when the
    // text has fewer than three parts.
    static PVersion fromText(const QString &text);

    int major() const { return m_major; }
    int minor() const { return m_minor; }
    int hotfix() const { return m_hotfix; }
    int build() const { return m_build; }

    // "a.b.c.d" or "a.b.c": a part that is not a number counts 0, and the build is the
    // fourth part only when there are exactly four (else 1). A text of fewer than three
    // parts is reported on the debug output and leaves the version as it was.
    void setVersion(const QString &text);

    // True when the first field that differs is greater here.
    bool isNewerThan(const PVersion &other) const;

    bool operator==(const PVersion &other) const;
    bool operator!=(const PVersion &other) const { return !(*this == other); }

    // "%1.%2.%3.%4".
    QString toString() const;

private:
    bool read(const QString &text);

    int m_major = -1;
    int m_minor = -1;
    int m_hotfix = -1;
    int m_build = -1;
};
