// Image loader benchmark.
//  1. `pictures` small JPEG pictures, each of its own colour, backed up on the local service.
//  2. Loader: all their small thumbnails asked for at once through the image loader, which
//     sends them through the shared network access manager (six connections to the host),
//     each reply stored in the cache before its gotImage; the time until the last answer.
//  3. curl: the same addresses with the same credentials, six parallel connections, each
//     body written to a file. The service scales every picture anew for both, so the two
//     runs alternate and the median of each is taken.
//  4. Index: a small thumbnails' index of `lines` lines loaded by the cache's constructor,
//     on the GUI thread as the program does it (median of five loads).
//
//   pelto_bench_imageloader [pictures] [lines]
#include "imagecache.h"
#include "imageloader.h"

#include "phttpconfig.h"
#include "pnsettings.h"
#include "requestidentity.h"

#include "benchsupport.h"
#include "localservice.h"
#include "settings/settingsbackend.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench pass";
constexpr int kConnections = 6;
constexpr int kRounds = 3;

struct Picture
{
    QString path;
    QString md5;
};

QByteArray jpeg(int i)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i % 360, 128 + i % 128, 255 - (i / 360) % 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return bytes;
}

bool seed(LocalService &service, int count, QList<Picture> *pictures)
{
    constexpr int kBatch = 250;
    for (int first = 0; first < count; first += kBatch) {
        QJsonArray batch;
        for (int i = first; i < qMin(count, first + kBatch); ++i) {
            const QByteArray content = jpeg(i);
            const QString name = QStringLiteral("photo %1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            batch.append(QJsonObject{{"device", "PC"},
                                     {"mountpoint", "Pics"},
                                     {"path", name},
                                     {"mime", "image/jpeg"},
                                     {"content_b64", QString::fromLatin1(content.toBase64())}});
            pictures->append(Picture{QLatin1String(kUser) + QStringLiteral("/PC/Pics/") + name,
                                     QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex())});
        }
        if (!service.addFiles(QLatin1String(kUser), batch))
            return false;
    }
    return true;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Seconds until every thumbnail has arrived, or -1.
double loaderRound(ImageLoader *loader, const QList<Picture> &pictures)
{
    for (const Picture &picture : pictures)
        loader->invalidate(picture.md5, ImageLoader::SmallThumbnail);
    int answered = 0;
    int failed = 0;
    QMetaObject::Connection got = QObject::connect(loader, &ImageLoader::gotImage, [&] { ++answered; });
    QMetaObject::Connection error = QObject::connect(loader, &ImageLoader::errorLoadingImage, [&] { ++failed; });
    QElapsedTimer clock;
    clock.start();
    for (const Picture &picture : pictures)
        loader->load(picture.path, picture.md5, ImageLoader::SmallThumbnail);
    const bool done = bench::runUntil([&] { return answered + failed >= pictures.size(); }, 600000);
    const double seconds = clock.elapsed() / 1000.0;
    QObject::disconnect(got);
    QObject::disconnect(error);
    if (!done || failed > 0) {
        bench::fail(QStringLiteral("loader: %1 answered, %2 failed").arg(answered).arg(failed));
        return -1;
    }
    return seconds;
}

// Seconds curl takes for the same addresses, or -1.
double curlRound(const QStringList &urls, const QString &folder)
{
    const QString config = folder + QStringLiteral("/urls.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    for (int i = 0; i < urls.size(); ++i)
        file.write(QStringLiteral("url = \"%1\"\noutput = \"%2/%3\"\n").arg(urls.at(i), folder).arg(i).toUtf8());
    file.close();
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral(PELTO_CURL),
               {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                QString::number(kConnections), QStringLiteral("--cacert"), LocalService::caCertificatePath(),
                QStringLiteral("-u"), QStringLiteral("%1:%2").arg(QLatin1String(kUser), QLatin1String(kPassword)),
                QStringLiteral("-K"), config});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
        bench::fail(QStringLiteral("curl: exit %1 %2").arg(curl.exitCode()).arg(QString::fromLocal8Bit(curl.readAllStandardError())));
        return -1;
    }
    return clock.elapsed() / 1000.0;
}

// Milliseconds the cache's constructor takes over an index of `lines` lines (median of five).
double indexLoadMs(const QString &dataFolder, int lines)
{
    QDir().mkpath(dataFolder + QStringLiteral("/THUMBCACHE"));
    QFile index(dataFolder + QStringLiteral("/THUMBCACHE/s"));
    if (!index.open(QIODevice::WriteOnly))
        return -1;
    QByteArray text;
    text.reserve(lines * 33);
    for (int i = 0; i < lines; ++i) {
        // A tenth of the lines repeat one stored before, as stores of the same picture do.
        const int key = i % 10 == 9 ? i / 2 : i;
        text += QCryptographicHash::hash(QByteArray::number(key), QCryptographicHash::Md5).toHex() + '\n';
    }
    index.write(text);
    index.close();
    QList<double> times;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer clock;
        clock.start();
        ImageCache cache(dataFolder, ImageCache::kOriginalsCap);
        times << clock.nsecsElapsed() / 1e6;
        if (!cache.contains(QString::fromLatin1(QCryptographicHash::hash("0", QCryptographicHash::Md5).toHex()),
                            ImageCache::SmallThumbnail))
            bench::fail(QStringLiteral("the loaded index misses its first line"));
    }
    return median(times);
}

}

int main(int argc, char **argv)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pelto bench images XXXXXX"));
    bench::usePrivateHome(dir);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const int count = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 1000;
    const int lines = app.arguments().size() > 2 ? app.arguments().at(2).toInt() : 100000;
    Platform::setConfigRoot(dir.path() + QStringLiteral("/config"));
    QSslConfiguration::setDefaultConfiguration(LocalService::sslConfiguration());

    LocalService service;
    if (!service.start() || !service.createAccount(QLatin1String(kUser), QLatin1String(kPassword))) {
        std::printf("local service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    QList<Picture> pictures;
    QElapsedTimer clock;
    clock.start();
    if (!seed(service, count, &pictures)) {
        std::printf("could not store the pictures on the service\n");
        return 1;
    }
    std::printf("service: %d pictures stored in %lld ms\n", count, clock.elapsed());

    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(service.apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(QLatin1String(kUser));
    RequestIdentity::initialize(service.baseUrl());
    RequestIdentity::setCredentials(QLatin1String(kUser), QLatin1String(kPassword));
    if (Pelto::PHttpConfig::initialize().failed) {
        std::printf("no HTTP configuration\n");
        return 1;
    }
    ImageLoader *loader = ImageLoader::ensureInstance();

    QStringList urls;
    for (const Picture &picture : pictures) {
        urls << QString::fromLatin1(QUrl::toPercentEncoding(service.baseUrl() + QLatin1Char('/') + picture.path, "/:"))
                + QStringLiteral("?mode=thumb&ts=WS");
    }
    QTemporaryDir curlOut(dir.path() + QStringLiteral("/curl XXXXXX"));

    QList<double> loaderTimes;
    QList<double> curlTimes;
    for (int round = 0; round < kRounds; ++round) {
        const double ours = loaderRound(loader, pictures);
        const double theirs = curlRound(urls, curlOut.path());
        if (ours < 0 || theirs < 0)
            return 1;
        loaderTimes << ours;
        curlTimes << theirs;
        std::printf("round %d: loader %.2f s, curl %.2f s\n", round + 1, ours, theirs);
        std::fflush(stdout);
    }
    const double loaderSeconds = median(loaderTimes);
    const double curlSeconds = median(curlTimes);
    std::printf("loader: %.2f s for %d small thumbnails (%.0f per s), %d at a time\n", loaderSeconds, count,
                count / qMax(loaderSeconds, 0.001), kConnections);
    std::printf("curl:   %.2f s for the same addresses (%.0f per s), %d connections\n", curlSeconds,
                count / qMax(curlSeconds, 0.001), kConnections);

    const double indexMs = indexLoadMs(dir.path() + QStringLiteral("/index"), lines);
    std::printf("index:  %.1f ms to load %d lines of the small thumbnails' index\n", indexMs, lines);

    // The ratio is our rate over curl's: below 1 is slower than curl.
    std::printf("summary: loader_curl_ratio=%.3f index_load_ms=%.1f\n", curlSeconds / qMax(loaderSeconds, 0.001),
                indexMs);
    return bench::failures().isEmpty() ? 0 : 1;
}
