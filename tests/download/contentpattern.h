// Test content for the download engine: bytes that differ at every position, and their MD5.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

namespace dlnet {

// Bytes that differ at every position, so that a misplaced range shows in the MD5.
inline QByteArray pattern(int size, int seed = 1)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1u;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 16);
    }
    return data;
}

inline QString md5Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

}
