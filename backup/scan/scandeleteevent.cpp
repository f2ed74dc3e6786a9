#include "scandeleteevent.h"

#include "pndfolder.h"
#include "pnfl.h"

scanDeleteEvent::scanDeleteEvent(const QFileInfo &file, qint64 mountpointId, bool isFolder)
    : m_valid(true),
      m_file(file),
      m_folder(isFolder),
      m_mountpointId(mountpointId)
{
    // The keys the rows were stored under: a folder's of its absolute path, a file's of the
    // folder path and name as the scan met them.
    m_pathKey = isFolder ? PNDFolder::pathHash(file.absoluteFilePath()) : PNFL::pathHash(file.path(), file.fileName());
}
