// A four-part version number (major, minor, hotfix, build): schema versions of the local
// databases, the program's own version and the versions an update check offers.
#pragma once

#include <QMetaType>
#include <QString>

class PNVersion
{
public:
    PNVersion(int major, int minor, int hotfix, int build);
    // "3.0.21.201"; three parts give build 1, fewer than three give 0.0.0.0 (not valid).
    explicit PNVersion(const QString &text);

    int major() const { return m_major; }
    int minor() const { return m_minor; }
    int hotfix() const { return m_hotfix; }
    int build() const { return m_build; }

    bool isValid() const { return m_major > 0; }

    QString toString() const;
    QString toDottedString() const;

    // -1 when this version is lower than other, 1 when higher, 0 when all four are equal.
    int compare(const PNVersion &other) const;

private:
    int m_major = 0;
    int m_minor = 0;
    int m_hotfix = 0;
    int m_build = 0;
};

Q_DECLARE_METATYPE(PNVersion *)
