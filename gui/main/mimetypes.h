// The icon of a remote file's mime type in the program's resources, at 16, 32 or 128 pixels:
// one table per size, filled together on the first lookup. GUI thread only: the tables are
// filled without a lock.
#pragma once

#include <QString>
#include <QStringList>

class MimeTypes
{
public:
    // The resource path of the icon for `mime` at `size`; the empty icon of that size when the
    // table has no row for the type (keys are exact, letter case included), and the 128-pixel
    // empty icon for any size but 16, 32 and 128.
    static QString iconPath(const QString &mime, int size);

    // The mime types the table of that size holds, in no particular order; empty for a size
    // without a table.
    static QStringList knownTypes(int size);

    // Registers the images of the main window and the remote browser (the mime, folder, fixed
    // node and device icons) with the resource system; once is enough, more calls are harmless.
    static void ensureResources();
};
