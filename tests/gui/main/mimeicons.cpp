// The mime icon lookup as one table of every row and size, the fall-backs with their log
// lines, and the pictures behind every path the remote browser names.
#include "mimetypes.h"

#include "plog.h"

#include <QFile>
#include <QImage>
#include <QSet>
#include <QtTest>

namespace {

enum Sizes { At16 = 1, At32 = 2, At128 = 4, All = 7 };

struct Row
{
    const char *mime;
    const char *icon;
    int sizes;
};

// The table as the remote browser's rows need it, written out again here.
const Row kExpected[] = {
    {"application/xml-dtd", "empty", All},
    {"application/zip", "archive", All},
    {"application/pdf", "pdf", All},
    {"application/msword", "document", All},
    {"application/vnd.ms-excel", "spreadsheet", All},
    {"application/vnd.ms-powerpoint", "presentation", All},
    {"application/x-iwork-keynote-sffkey", "presentation", All},
    {"application/vnd.oasis.opendocument.text", "document", All},
    {"application/vnd.oasis.opendocument.spreadsheet", "spreadsheet", All},
    {"application/vnd.oasis.opendocument.presentation", "presentation", All},
    {"application/rtf", "empty", All},
    {"application/octet-stream", "empty", All},
    {"audio/ac3", "sound", All},
    {"audio/mpeg", "sound", All},
    {"audio/vnd.rn-realaudio", "sound", All},
    {"audio/x-ms-wma", "sound", All},
    {"audio/x-aiff", "sound", All},
    {"image/gif", "image", All},
    {"image/jpeg", "image", All},
    {"image/png", "image", All},
    {"image/tif", "image", All},
    {"image/tiff", "image", At32},
    {"image/vnd.microsoft.icon", "image", All},
    {"image/x-nikon-nef", "image", All},
    {"multipart/alternative", "", At16},
    {"multipart/mixed", "", At16},
    {"multipart/related", "", At16},
    {"application/xhtml+xml", "txt", All},
    {"text/css", "txt", All},
    {"text/html", "txt", All},
    {"text/javascript", "txt", All},
    {"text/plain", "txt", All},
    {"text/xml", "txt", All},
    {"application/json", "txt", All},
    {"video/mp4", "video", All},
    {"video/mpeg", "video", All},
    {"video/quicktime", "video", All},
    {"video/x-ms-wmv", "video", All},
    {"video/x-msvideo", "video", All},
};

int bitOf(int size)
{
    return size == 16 ? At16 : size == 32 ? At32 : At128;
}

}

class MimeIconsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // First: the log lines come with the first lookup of a type at a size.
    void fallBacksAreLoggedOncePerTypeAndSize_data();
    void fallBacksAreLoggedOncePerTypeAndSize();
    void everyRowAtEverySize_data();
    void everyRowAtEverySize();
    void tablesHoldNothingElse();
    void anUnsupportedSizeGivesTheLargeEmptyIcon();
    void everyNamedPathIsAPicture();
};

void MimeIconsTest::initTestCase()
{
    plog::setLevel(plog::Level::Trace);
}

void MimeIconsTest::everyRowAtEverySize_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("path");
    for (const Row &row : kExpected) {
        for (int size : {16, 32, 128}) {
            const QString name = (row.sizes & bitOf(size)) ? QLatin1String(row.icon) : QStringLiteral("empty");
            QTest::addRow("%s@%d", row.mime, size)
                << QString::fromLatin1(row.mime) << size << QStringLiteral(":images/mime/%1/%2").arg(size).arg(name);
        }
    }
}

// A row typed wrong, or one size's table filled from another's, gives a wrong icon.
void MimeIconsTest::everyRowAtEverySize()
{
    QFETCH(QString, mime);
    QFETCH(int, size);
    QTEST(MimeTypes::iconPath(mime, size), "path");
}

void MimeIconsTest::tablesHoldNothingElse()
{
    for (int size : {16, 32, 128}) {
        QSet<QString> expected;
        for (const Row &row : kExpected) {
            if (row.sizes & bitOf(size))
                expected.insert(QLatin1String(row.mime));
        }
        const QStringList known = MimeTypes::knownTypes(size);
        QCOMPARE(QSet<QString>(known.cbegin(), known.cend()), expected);
        QCOMPARE(known.size(), size == 16 ? 38 : size == 32 ? 36 : 35);
    }
    QVERIFY(MimeTypes::knownTypes(64).isEmpty());
}

void MimeIconsTest::fallBacksAreLoggedOncePerTypeAndSize_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("error");
    QTest::newRow("tiff at 16") << "image/tiff" << 16 << "Missing mime image for 16px for image/tiff";
    QTest::newRow("tiff at 128") << "image/tiff" << 128 << "Missing mime image for 128px image/tiff";
    QTest::newRow("multipart at 32") << "multipart/mixed" << 32 << "Missing mime image for 32px for multipart/mixed";
    QTest::newRow("multipart at 128")
        << "multipart/related" << 128 << "Missing mime image for 128px multipart/related";
    // Keys are exact: another letter case is another type.
    QTest::newRow("letter case") << "Image/PNG" << 32 << "Missing mime image for 32px for Image/PNG";
    QTest::newRow("unknown") << "application/x-nothing" << 16 << "Missing mime image for 16px for application/x-nothing";
}

// The error names the type; a second row of the same type stays quiet at the default level,
// since every row of a listing asks.
void MimeIconsTest::fallBacksAreLoggedOncePerTypeAndSize()
{
    QFETCH(QString, mime);
    QFETCH(int, size);
    QFETCH(QString, error);
    plog::Capture capture;
    QCOMPARE(MimeTypes::iconPath(mime, size), QStringLiteral(":images/mime/%1/empty").arg(size));
    QCOMPARE(capture.lines(), (QStringList{QStringLiteral("MimeTypes - ") + error,
                                           QStringLiteral("MimeTypes - Did not find mime icon for %1 %2").arg(mime).arg(size)}));
    capture.clear();
    QCOMPARE(MimeTypes::iconPath(mime, size), QStringLiteral(":images/mime/%1/empty").arg(size));
    QCOMPARE(capture.lines(), QStringList{QStringLiteral("MimeTypes - Did not find mime icon for %1 %2").arg(mime).arg(size)});
}

void MimeIconsTest::anUnsupportedSizeGivesTheLargeEmptyIcon()
{
    plog::Capture capture;
    QCOMPARE(MimeTypes::iconPath(QStringLiteral("image/png"), 64), QStringLiteral(":images/mime/128/empty"));
    QCOMPARE(capture.lines(),
             QStringList{QStringLiteral("MimeTypes - Attempting to request unsupported iconsize( 64 ) for mime image/png")});
}

// Every path the tables and the tree's fixed nodes and devices name is a picture in the
// resources, but the multipart types' folder path, which names none.
void MimeIconsTest::everyNamedPathIsAPicture()
{
    QSet<QString> paths;
    for (const Row &row : kExpected) {
        for (int size : {16, 32, 128})
            paths.insert(MimeTypes::iconPath(QLatin1String(row.mime), size));
    }
    for (int size : {16, 32, 128})
        paths.insert(QStringLiteral(":images/mime/%1/folder").arg(size));
    for (const char *name : {"archiver", "trashcan", "public_files", "recent_files"})
        paths.insert(QStringLiteral(":images/mime/32/") + QLatin1String(name));
    for (const char *name : {"workstation", "laptop", "imac", "macpro", "macbook", "android"})
        paths.insert(QStringLiteral(":/images/") + QLatin1String(name));

    QVERIFY(paths.remove(QStringLiteral(":images/mime/16/")));
    for (const QString &path : qAsConst(paths)) {
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QVERIFY2(image.width() >= 16 && image.width() == image.height(), qPrintable(path));
    }
    QVERIFY(QImage(QStringLiteral(":images/mime/16/")).isNull());
}

QTEST_MAIN(MimeIconsTest)
#include "mimeicons.moc"
