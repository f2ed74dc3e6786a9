// Who an item belongs to and where it sits: the owner's user name and device, and the
// path information of a shared folder. Stored and logged through one stable text form.
#pragma once

#include <QMetaType>
#include <QString>

namespace PeltoCommon {

// The path information of a shared item: two texts, the folder first.
class PathInfo
{
public:
    PathInfo();
    PathInfo(const QString &first, const QString &second);

    QString first() const { return m_first; }
    QString second() const { return m_second; }
    bool isEmpty() const { return m_first.isEmpty() && m_second.isEmpty(); }

    bool operator==(const PathInfo &other) const { return m_first == other.m_first && m_second == other.m_second; }
    bool operator!=(const PathInfo &other) const { return !(*this == other); }

private:
    QString m_first;
    QString m_second;
};

class Owner
{
public:
    Owner();

    QString owner() const { return m_username; }
    void SetUsername(const QString &username) { m_username = username; }
    QString device() const { return m_device; }
    void SetDevice(const QString &device) { m_device = device; }
    PathInfo folder() const { return m_folder; }
    void SetFolder(const PathInfo &folder) { m_folder = folder; }
    bool isEmpty() const { return m_username.isEmpty() && m_device.isEmpty() && m_folder.isEmpty(); }

    // "user|device|first|second", each field percent-encoded so that "|" never occurs in
    // one; an empty owner gives an empty text. fromString reads exactly this form back.
    QString toString() const;
    static Owner fromString(const QString &text);

    bool operator==(const Owner &other) const
    {
        return m_username == other.m_username && m_device == other.m_device && m_folder == other.m_folder;
    }
    bool operator!=(const Owner &other) const { return !(*this == other); }

private:
    QString m_username;
    QString m_device;
    PathInfo m_folder;
};

}

Q_DECLARE_METATYPE(PeltoCommon::PathInfo)
Q_DECLARE_METATYPE(PeltoCommon::Owner)
