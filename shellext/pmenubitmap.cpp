/*
 * Reads an embedded BMP into one bitmap handle for the whole process. load() does the work under a
 * mutex and publishes the handle in an atomic, which handle() reads without locking.
 */
#include "pmenubitmap.h"

#include <QFile>
#include <QtEndian>

#include <atomic>
#include <mutex>

// Stands outside any namespace because Q_INIT_RESOURCE declares a function that must be global.
static void initShellResources()
{
    Q_INIT_RESOURCE(shellext_resources);
}

namespace {
std::atomic<HBITMAP> s_bitmap{nullptr};
std::mutex s_loadLock;
const char kBitmapResource[] = ":/shellext/bitmap/102";
}

namespace PMenuBitmap {

HBITMAP fromBmp(const QByteArray &bytes)
{
    // File header (14 bytes) then a BITMAPINFOHEADER (40 bytes).
    if (bytes.size() < 54 || !bytes.startsWith("BM"))
        return nullptr;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint32 offset = qFromLittleEndian<quint32>(data + 10);
    const qint32 width = qFromLittleEndian<qint32>(data + 18);
    const qint32 height = qFromLittleEndian<qint32>(data + 22);
    const quint16 bits = qFromLittleEndian<quint16>(data + 28);
    const quint32 compression = qFromLittleEndian<quint32>(data + 30);
    if (bits != 24 || compression != 0 || width <= 0 || width > 256 || height == 0 || height > 256 || height < -256)
        return nullptr;
    // Rows are padded to a multiple of 4 bytes: a width of 16 gives 48, a width of 17 gives 51 and
    // is padded to 52.
    const qint64 stride = (qint64(width) * 3 + 3) / 4 * 4;
    const qint64 size = stride * qAbs(height);
    if (qint64(offset) + size > bytes.size())
        return nullptr;
    std::vector<BYTE> pixels(data + offset, data + offset + size);
    return PShellCom::createBitmap(width, qAbs(height), 24, std::move(pixels));
}

bool load()
{
    if (s_bitmap.load())
        return true;
    // The handle is tested again under the mutex, since another thread may have loaded it
    // meanwhile.
    std::lock_guard<std::mutex> locker(s_loadLock);
    if (s_bitmap.load())
        return true;
    initShellResources();
    QFile file(QString::fromLatin1(kBitmapResource));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    HBITMAP bitmap = fromBmp(file.readAll());
    // A failed read stores null, so the next call tries again.
    s_bitmap.store(bitmap);
    return bitmap != nullptr;
}

HBITMAP handle()
{
    return s_bitmap.load();
}

}
