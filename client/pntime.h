// The service's time stamps, "yyyy-MM-dd-'T'HH:mm:ss'Z'" (2014-06-17-T18:55:52Z), as seconds
// since 1970. The trailing Z is read as what it says, UTC, by every reader of the client, so
// that a time from a listing and the same time from a file record compare equal whatever the
// machine's time zone.
#pragma once

#include <QString>
#include <QtGlobal>

namespace PNTime {

// What an unreadable revision time becomes: the download record refuses it as a
// modification time.
constexpr qint64 kUnreadable = 4294967295LL;

// True when text matches the pattern exactly and names a real date and time.
bool parse(const QString &text, qint64 *secs);

// A revision time: the seconds, kept unsigned 32-bit wide; kUnreadable when the text
// does not match or does not fit.
qint64 revisionTime(const QString &text);

// A time attribute of a file, device or account element: 0 when the text does not match.
uint attributeTime(const QString &text);

}
