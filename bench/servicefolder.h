// A backup folder of many files put on the local service for a benchmark: "file NNNNNN.jpg"
// in the folder `mountpoint` of the device "PC", sizes and times counting up, every other
// file an image; stored in batches, so that no admin call grows too large.
#pragma once

#include "localservice.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>

namespace bench {

inline bool addServiceFolder(LocalService &service, const QString &user, const QString &mountpoint, int files)
{
    constexpr int kBatch = 20000;
    for (int first = 0; first < files; first += kBatch) {
        QJsonArray batch;
        for (int i = first; i < qMin(files, first + kBatch); ++i) {
            const QByteArray md5 = QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex();
            batch.append(QJsonObject{{"device", "PC"},
                                     {"mountpoint", mountpoint},
                                     {"path", QStringLiteral("file %1.jpg").arg(i, 6, 10, QLatin1Char('0'))},
                                     {"size", 1000 + i},
                                     {"md5", QString::fromLatin1(md5)},
                                     {"mime", i % 2 ? "image/jpeg" : "text/plain"},
                                     {"modified", 1403031352 + i}});
        }
        if (!service.addFiles(user, batch))
            return false;
    }
    return true;
}

// The service started with the account `user` and the folder "Big" of `files` files on it, the
// time the storing took printed; false (the reason printed) when any of it fails.
inline bool startServiceWithFolder(LocalService &service, const QString &user, const QString &password, int files)
{
    if (!service.start() || !service.createAccount(user, password)) {
        std::printf("local service: %s\n", qPrintable(service.errorString()));
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    if (!addServiceFolder(service, user, QStringLiteral("Big"), files)) {
        std::printf("could not store the files on the service\n");
        return false;
    }
    std::printf("service: %d files stored in %lld ms\n", files, clock.elapsed());
    return true;
}

}
