// Main window benchmark (a program, not a test). Measured:
//   - construct_ms: building the main window (form, page strip, weekday boxes, models set on
//     the tables) over empty transfer tables and backup-folder list, the median of several;
//   - retranslate_ms: one language change of the built and shown window (the Norwegian
//     catalogue put in and taken out in turn, the change delivered to the window and each of
//     its widgets), the median of several;
//   - paint_ratio: 10,000 upload rows (every column) painted into an image by the upload
//     table's delegate, which draws a progress bar in the Progress column, divided by the
//     time Qt's standard item delegate takes for the same cells.
//
//   pelto_bench_mainform [rounds]
#include "benchsupport.h"

#include "pngui.h"
#include "pnmainwbutton.h"
#include "pnmountpointmodel.h"
#include "pnuploaditemdelegate.h"

#include "pbackupscheduler.h"
#include "pdownloadguimodel.h"
#include "pnfl.h"
#include "puploadmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTemporaryDir>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kUploadRows = 10000;
constexpr int kRowHeight = 24;
constexpr int kColumnWidth = 120;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// Every cell of every row painted by `delegate` into an image, each at its place in a
// column strip; the milliseconds it took.
double paintAll(const QAbstractItemDelegate &delegate, const QTableView &view, const QAbstractItemModel &model)
{
    QImage image(kColumnWidth * model.columnCount(), kRowHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.state |= QStyle::State_Enabled;
    option.font = view.font();
    option.fontMetrics = view.fontMetrics();
    option.decorationSize = QSize(16, 16);
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    QElapsedTimer clock;
    clock.start();
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < model.columnCount(); ++column) {
            option.rect = QRect(column * kColumnWidth, 0, kColumnWidth, kRowHeight);
            delegate.paint(&painter, option, model.index(row, column));
        }
    }
    return msSince(clock);
}

}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::usePrivateHome(home);
    bench::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(peltonest_lang);
    const QStringList args = app.arguments();
    const int rounds = std::max(3, args.size() > 1 ? args.at(1).toInt() : 11);

    PBackupScheduler scheduler;
    PDownload::PDownloadGuiModel downloads;
    PUpload::PUploadModel uploads;
    pnMountPointModel folders;
    pnGui::Environment environment;
    environment.mountPoints = &folders;
    environment.firstDayOfWeek = [] { return 0; };

    // Construction: the first one apart (it loads the form's pictures and fonts), then the
    // median of the rest.
    QElapsedTimer clock;
    clock.start();
    auto *first = new pnGui(&scheduler, &downloads, &uploads, nullptr, environment);
    const double coldMs = msSince(clock);
    delete first;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<double> constructions;
    for (int i = 0; i < rounds; ++i) {
        clock.restart();
        auto *window = new pnGui(&scheduler, &downloads, &uploads, nullptr, environment);
        constructions.push_back(msSince(clock));
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Retranslation: the catalogue goes in and out in turn; each change is one language
    // change event delivered to the window.
    QTranslator norwegian;
    if (!norwegian.load(QStringLiteral(":/lang/peltonest_nb.qm")))
        bench::fail(QStringLiteral("the Norwegian catalogue is missing"));
    pnGui window(&scheduler, &downloads, &uploads, nullptr, environment);
    window.show();
    QCoreApplication::processEvents();
    std::vector<double> retranslations;
    for (int i = 0; i < rounds; ++i) {
        clock.restart();
        if (i % 2 == 0)
            QCoreApplication::installTranslator(&norwegian);
        else
            QCoreApplication::removeTranslator(&norwegian);
        // What the event loop would deliver next: the change to the window and to each of
        // its widgets.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        retranslations.push_back(msSince(clock));
        const QString shown = window.pageButtons().value(pnGui::TransfersPage)->text();
        if ((i % 2 == 0) == (shown == QLatin1String("Transfers")))
            bench::fail(QStringLiteral("the language change did not reach the window (%1)").arg(shown));
    }
    QCoreApplication::removeTranslator(&norwegian);
    window.hide();

    // Painting: a quarter of the rows uploading, a quarter checksumming, the rest queued.
    for (int i = 0; i < kUploadRows; ++i) {
        PNFLq row(QStringLiteral("ADD"), PNFL(QFileInfo(QStringLiteral("/home/demo/Documents/file %1.dat").arg(i))));
        row.setSize(1048576 + i);
        row.setProgress(i % 4 == 0 ? (i * 97) % 1048576 : 0);
        uploads.addDownload(row);
        uploads.updatedUpload(row, i % 4 == 0 ? PUpload::Uploading : i % 4 == 1 ? PUpload::Checksumming : PUpload::Queued);
    }
    if (uploads.rowCount() != kUploadRows)
        bench::fail(QStringLiteral("the upload table holds %1 rows, not %2").arg(uploads.rowCount()).arg(kUploadRows));
    QTableView table;
    table.setModel(&uploads);
    pnUploadItemDelegate ours(&table, nullptr);
    ours.setModel(&uploads);
    QStyledItemDelegate standard;
    std::vector<double> oursMs;
    std::vector<double> standardMs;
    for (int i = 0; i < 3; ++i) {
        oursMs.push_back(paintAll(ours, table, uploads));
        standardMs.push_back(paintAll(standard, table, uploads));
    }
    const double oursPaint = median(oursMs);
    const double standardPaint = median(standardMs);
    const double ratio = standardPaint > 0 ? oursPaint / standardPaint : 0;

    std::printf("main window: first construction %.1f ms, median of %d later ones %.1f ms; one retranslation %.2f ms "
                "(median of %d)\n",
                coldMs, rounds, median(constructions), median(retranslations), rounds);
    std::printf("%d upload rows x %d columns painted: upload delegate %.1f ms, QStyledItemDelegate %.1f ms\n",
                kUploadRows, uploads.columnCount(), oursPaint, standardPaint);
    std::printf("summary: construct_ms=%.1f retranslate_ms=%.2f paint_ratio=%.2f\n", median(constructions),
                median(retranslations), ratio);
    return bench::failures().isEmpty() ? 0 : 1;
}
