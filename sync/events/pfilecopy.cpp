/*
 * Streams a file into its temporary path and hashes the same bytes on the way, so the check covers
 * what was read without a second pass. copyFile is the entry: it tests that the source exists and
 * gives the instance to a PFileCopy on its own stack. run then opens both files, copies block by
 * block and compares byte count and MD5. Only when both match does it go on to the modified time
 * and the target's name.
 */
#include "pfilecopy.h"

#include "syncfilesystem.h"

#include "log/plog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace Pelto {

namespace {

plog::Logger *fileCopyLog()
{
    static plog::Logger *log = plog::logger("FileCopy");
    return log;
}

}

CopyResult PFileCopy::run()
{
    CopyResult result;
    if (!m_instance)
        return result;
    const CopyFileInstance &copy = *m_instance;
    QFile source(copy.source);
    if (!source.open(QIODevice::ReadOnly)) {
        fileCopyLog()->trace("Could not open source file for local copy %1", copy.toString());
        return result;
    }
    QFile temporary(copy.temporaryPath);
    // Truncate drops what an earlier attempt left, so no old bytes trail behind a shorter new
    // copy.
    if (!temporary.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fileCopyLog()->error("Could not open dest file for local copy %1", copy.toString());
        return result;
    }

    QCryptographicHash md5(QCryptographicHash::Md5);
    QByteArray block;
    qint64 copied = 0;
    bool readFailed = false;
    // A file of 150000 bytes takes blocks of 65536, 65536 and 18928. An empty one skips the loop
    // and is still compared, as 0 bytes and the MD5 of nothing.
    while (!source.atEnd()) {
        block = source.read(kBlockBytes);
        if (block.isEmpty()) {
            // A read error reads empty too: whatever came so far is not the whole file.
            readFailed = source.error() != QFileDevice::NoError;
            fileCopyLog()->trace("No data from dest... %1", copy.target);
            break;
        }
        copied += block.size();
        if (temporary.write(block) != block.size()) {
            fileCopyLog()->error("Problem writing data...");
            readFailed = true;
            break;
        }
        md5.addData(block);
    }

    bool verified = !readFailed;
    if (copied != copy.size) {
        fileCopyLog()->error("Size fail ( %2 != %3 ) after copy %1", copy.toString(), copied, copy.size);
        verified = false;
    } else if (QString::fromLatin1(md5.result().toHex()).compare(copy.checksum, Qt::CaseInsensitive) != 0) {
        fileCopyLog()->error("Checksum fail after copy %1", copy.toString());
        verified = false;
    }
    // Closing flushes buffered bytes first; a flush after the modified time is set would change
    // that time again.
    temporary.close();
    source.close();
    if (!verified) {
        // The bytes are not the wanted content: they never take the target's name.
        if (!QFile::remove(copy.temporaryPath))
            fileCopyLog()->error("Unable to remove failed copy %1", copy.temporaryPath);
        return result;
    }

    if (!setFileModifiedTime(copy.temporaryPath, copy.modified))
        fileCopyLog()->error("Unable to set modified date after copy");
    // An item at the target (the user's own, made meanwhile) is never replaced.
    result.succeeded = parentFolderOf(copy.temporaryPath, copy.target);
    return result;
}

CopyResult copyFile(const CopyFileInstance &instance)
{
    if (!QFileInfo::exists(instance.source))
        return CopyResult();
    PFileCopy copy(&instance);
    return copy.run();
}

}
