// File detail benchmark.
//  1. A folder of `files` files (default 100,000) listed into the remote tree model from XML,
//     20 of them images spread evenly; their large thumbnails in the image loader's cache.
//  2. The file detail dialog on the first image, shown over a 745 x 550 window; its revision
//     requests answered at once with a listing of three revisions, as the main window does.
//  3. Steps: Next through every image twice round, then Previous as often, each pressed from
//     the event loop on a 20 ms tick while a 5 ms timer measures the longest stall of the GUI
//     thread. A step's time runs from the press until the events it posted (prefetches, the
//     revision request, the repaint) are handled.
//  Reference in the same run: a plain loop over the same 100,000 mime texts, counting the
//  images among them (the floor of a walk through the folder).
//
//   pelto_bench_filedetail [files]
#include "imagecache.h"
#include "imageloader.h"
#include "pnfiledetaildialog.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pnfolder.h"
#include "pnsettings.h"

#include "benchsupport.h"
#include "settings/settingsbackend.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kImages = 20;
constexpr int kRounds = 2;
constexpr int kTickMs = 20;
constexpr int kStallTimerMs = 5;
const QSize kWindowSize(745, 550);

QByteArray revisionXml(const char *tag, int number, const QString &mime, const QString &md5)
{
    return QStringLiteral("<%1><number>%2</number><state>COMPLETED</state><mime>%3</mime><size>4096</size>"
                          "<created>2014-06-01-T08:00:00Z</created><modified>2014-06-17-T18:55:52Z</modified>"
                          "<md5>%4</md5><updated>2014-06-20-T10:30:00Z</updated></%1>")
        .arg(QLatin1String(tag), QString::number(number), mime, md5)
        .toUtf8();
}

QString md5Of(int i)
{
    return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
}

bool isImageRow(int i, int files)
{
    const int spacing = files / kImages;
    return spacing > 0 && i % spacing == spacing / 2;
}

QByteArray fileXml(int i, int files, int revisions)
{
    const bool image = isImageRow(i, files);
    const QString name = QStringLiteral("f%1.%2").arg(i, 6, 10, QLatin1Char('0')).arg(image ? "jpg" : "txt");
    const QString mime = image ? QStringLiteral("image/jpeg") : QStringLiteral("text/plain");
    QByteArray xml = "<file name=\"" + name.toUtf8() + "\"><abspath>/bench/PC/Big</abspath><path>/bench/PC/Big/"
        + name.toUtf8() + "</path>" + revisionXml("currentRevision", revisions, mime, md5Of(i));
    if (revisions > 1) {
        xml += "<revisions>";
        for (int number = revisions - 1; number >= 1; --number)
            xml += revisionXml("revision", number, mime, md5Of(i));
        xml += "</revisions>";
    }
    return xml + "</file>";
}

PNFolder parsed(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return PNFolder(&reader);
}

// A large thumbnail as the service sends one: JPEG bytes.
QByteArray thumbnail(int i)
{
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 140, 200));
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white, 10));
    painter.drawEllipse(QRect(200, 60, 240, 240));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

}

int main(int argc, char **argv)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pelto bench detail XXXXXX"));
    bench::usePrivateHome(dir);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const int files = app.arguments().size() > 1 ? qMax(kImages, app.arguments().at(1).toInt()) : 100000;
    Platform::setConfigRoot(dir.path() + QStringLiteral("/config"));
    PNSettings::instance()->setUname(QStringLiteral("bench"));

    // 1. The tree: the account, its device, the folder of `files` files.
    treeModel model(parsed("<user><devices><device><name>PC</name><type>WORKSTATION</type></device></devices></user>"));
    treeItem *device = model.rootItem()->child(1);
    model.applyListing(device, model.indexOf(device),
                       parsed("<device><mountPoints><mountPoint><name>Big</name></mountPoint></mountPoints></device>"));
    treeItem *big = device->child(1);
    QByteArray listing = "<folder name=\"Big\"><folders></folders><files>";
    for (int i = 0; i < files; ++i)
        listing += fileXml(i, files, 1);
    listing += "</files></folder>";
    QElapsedTimer clock;
    clock.start();
    model.applyListing(big, model.indexOf(big), parsed(listing));
    listing.clear();
    // A listing this large goes in across turns of the event loop.
    if (!bench::runUntil([&] { return !model.isApplyingListing(big); }, 600000)) {
        bench::fail(QStringLiteral("the folder's listing was not applied"));
        return 1;
    }
    std::printf("tree: %d rows listed in %lld ms\n", big->childCount(), clock.elapsed());

    QModelIndex first;
    QStringList mimes;
    mimes.reserve(files);
    int images = 0;
    for (int row = 1; row < big->childCount(); ++row) {
        const treeItem *item = big->child(row);
        mimes << item->mime();
        if (item->isImage()) {
            ImageLoader::instance()->cache()->store(item->md5(), ImageLoader::LargeThumbnail, thumbnail(images++));
            if (!first.isValid())
                first = model.indexOf(item);
        }
    }
    if (images != kImages || !first.isValid()) {
        bench::fail(QStringLiteral("the folder holds %1 images").arg(images));
        return 1;
    }

    // 2. The dialog over a window of the main window's size.
    QWidget window;
    window.resize(kWindowSize);
    window.show();
    auto *dialog = new pnFileDetailDialog(&model, first, treeModel::itemFromIndex(first), kWindowSize, &window);
    QObject::connect(dialog, &pnFileDetailDialog::loadRevisions, dialog, [&](const QString &, const QModelIndex &index) {
        treeItem *node = treeModel::itemFromIndex(index);
        model.applyListing(node, index, parsed(fileXml(node->row() - 1, files, 3)));
        dialog->modelRefreshed(index);
    });
    dialog->show();
    bench::runUntil([&] { return dialog->isVisible(); }, 10000);
    QCoreApplication::processEvents();
    auto *next = dialog->findChild<QPushButton *>(QStringLiteral("nextButton"));
    auto *previous = dialog->findChild<QPushButton *>(QStringLiteral("prevButton"));

    // 3. The steps from the event loop, with the stall measured beside them.
    const int steps = 2 * kRounds * kImages;
    std::vector<double> stepMs;
    stepMs.reserve(steps);
    qint64 longestStall = 0;
    QElapsedTimer sinceTick;
    QTimer stallTimer;
    stallTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stallTimer, &QTimer::timeout, [&] {
        longestStall = qMax(longestStall, sinceTick.elapsed() - kStallTimerMs);
        sinceTick.restart();
    });
    QStringList walked;
    QTimer stepTimer;
    QObject::connect(&stepTimer, &QTimer::timeout, [&] {
        if (int(stepMs.size()) >= steps)
            return;
        QElapsedTimer step;
        step.start();
        (int(stepMs.size()) < steps / 2 ? next : previous)->click();
        QCoreApplication::processEvents();
        stepMs.push_back(step.nsecsElapsed() / 1e6);
        walked << treeModel::itemFromIndex(dialog->currentIndex())->name();
    });
    sinceTick.start();
    stallTimer.start(kStallTimerMs);
    stepTimer.start(kTickMs);
    bench::runUntil([&] { return int(stepMs.size()) >= steps; }, 600000);
    stepTimer.stop();
    stallTimer.stop();
    const int met = QSet<QString>(walked.begin(), walked.end()).size();
    if (int(stepMs.size()) < steps || walked.first() == walked.last() || met != kImages) {
        bench::fail(QStringLiteral("the walk met %1 images in %2 steps").arg(met).arg(stepMs.size()));
        return 1;
    }
    double sum = 0;
    for (double ms : stepMs)
        sum += ms;
    const double meanStepMs = sum / steps;
    const double worstStepMs = *std::max_element(stepMs.begin(), stepMs.end());
    double firstRound = 0;
    for (int i = 0; i < kImages; ++i)
        firstRound += stepMs[size_t(i)];
    std::printf("first round (revisions listed as the dialog asks): %.2f ms a step; later rounds %.2f ms\n",
                firstRound / kImages, (sum - firstRound) / (steps - kImages));

    // Reference: a plain loop over the same mime texts.
    const QString jpeg = QStringLiteral("image/jpeg");
    clock.restart();
    int found = 0;
    for (const QString &mime : qAsConst(mimes))
        found += mime == jpeg ? 1 : 0;
    const double floorMs = clock.nsecsElapsed() / 1e6;
    std::printf("reference: %d images among %d mime texts\n", found, int(mimes.size()));

    std::printf("steps: %d, %.2f ms each on average, the slowest %.2f ms; %d rows between images\n", steps,
                meanStepMs, worstStepMs, files / kImages);
    std::printf("longest GUI-thread stall: %lld ms\n", longestStall);
    std::printf("floor: %.2f ms for a plain loop over %d mime texts\n", floorMs, files);
    std::printf("summary: step_ms=%.2f max_stall_ms=%lld floor_ms=%.2f\n", meanStepMs, longestStall, floorMs);
    delete dialog;
    return bench::failures().isEmpty() ? 0 : 1;
}
