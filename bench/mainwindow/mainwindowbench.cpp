// Main window benchmark (a program, not a test). Both transfer tables hold 100,000 rows (the
// table models fed directly) and both footers get new figures 100 times a second. Measured:
//   - max_stall_ms: the longest gap between two beats of a 5 ms timer on the GUI thread while
//     the window, shown, switches its pages and scrolls both transfer tables page by page;
//   - page_switch_ms: one page switch through the page buttons with the window's repaint, the
//     median of many;
//   - ref_max_stall_ms: the same beat while the same two models are scrolled the same way in
//     two bare QTableViews (no window, no footers, no delegates of ours).
//
//   pelto_bench_mainwindow [seconds per phase]
#include "benchsupport.h"

#include "pngui.h"
#include "ui_pngui.h"

#include "pnmainwbutton.h"
#include "pnmountpointmodel.h"

#include "pdlq.h"
#include "pdownloadguimodel.h"
#include "pnfl.h"
#include "puploadmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRows = 100000;
constexpr int kBeatMs = 5;
constexpr int kFooterMs = 10;
constexpr int kStepMs = 40;

double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Runs the event loop for `seconds` with a beat every 5 ms and `step` every 40 ms; the
// longest gap between two beats, in ms.
double longestStall(double seconds, const std::function<void(int)> &step, const std::function<void()> &everyTick)
{
    QElapsedTimer clock;
    clock.start();
    double last = 0;
    double longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const double now = msSince(clock);
        longest = std::max(longest, now - last);
        last = now;
    });
    QTimer footer;
    footer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&footer, &QTimer::timeout, everyTick);
    int n = 0;
    QTimer stepper;
    QObject::connect(&stepper, &QTimer::timeout, [&] { step(n++); });
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    beat.start(kBeatMs);
    footer.start(kFooterMs);
    stepper.start(kStepMs);
    last = msSince(clock);
    loop.exec();
    return longest;
}

void scrollStep(QTableView *table, int n)
{
    QScrollBar *bar = table->verticalScrollBar();
    // Page by page down, then a jump back to the top, every 20 steps one far jump.
    if (n % 20 == 19)
        bar->setValue((n * 7919) % std::max(1, bar->maximum()));
    else
        bar->setValue(bar->value() + bar->pageStep());
}

}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::usePrivateHome(home);
    bench::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const double seconds = std::max(1.0, args.size() > 1 ? args.at(1).toDouble() : 4.0);

    PDownload::PDownloadGuiModel downloads;
    PUpload::PUploadModel uploads;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kRows; ++i) {
        PNFLq row(QStringLiteral("ADD"), PNFL(QFileInfo(QStringLiteral("/home/demo/Documents/file %1.dat").arg(i))));
        row.setSize(1048576 + i);
        row.setProgress(i % 4 == 0 ? (i * 97) % 1048576 : 0);
        uploads.addDownload(row);
        if (i % 4 == 0)
            uploads.updatedUpload(row, PUpload::Uploading);
    }
    for (int i = 0; i < kRows; ++i) {
        const QString name = QStringLiteral("file %1.dat").arg(i);
        PDLq record(PDownload::UserDownload, QStringLiteral("/demo/PC/Docs/") + name, QStringLiteral("/restore/") + name,
                    QLatin1Char('/') + name, QStringLiteral("00112233445566778899aabbccddeeff"), 1, 1600000000, 0,
                    2097152 + i);
        record.setRevision(1);
        record.setQueueId(QStringLiteral("q1"));
        downloads.addDownload(record);
    }
    const double fillMs = msSince(clock);
    if (uploads.rowCount() != kRows || downloads.rowCount() != kRows)
        bench::fail(QStringLiteral("the tables hold %1 and %2 rows, not %3")
                        .arg(uploads.rowCount())
                        .arg(downloads.rowCount())
                        .arg(kRows));

    qint64 tick = 0;
    const auto feedFooters = [&tick](pnGui *window) {
        ++tick;
        const qint64 done = tick % kRows;
        window->downloadProgressSlot(done, done * 4096, kRows, qint64(kRows) * 4096, 1000 + tick % 5000);
        window->uploadProgressSlot(done, done * 8192, kRows, qint64(kRows) * 8192, 2000 + tick % 7000);
    };

    // Ours: the real window with both models, shown.
    pnMountPointModel folders;
    pnGui::Environment environment;
    environment.mountPoints = &folders;
    environment.firstDayOfWeek = [] { return 0; };
    double oursStall = 0;
    double switchMs = 0;
    {
        pnGui window(nullptr, &downloads, &uploads, nullptr, environment);
        window.show();
        QCoreApplication::processEvents();
        Ui::pnGui *ui = window.form();
        const QList<PNMainWButton *> buttons = window.pageButtons();
        std::vector<double> switches;
        for (int i = 0; i < 40; ++i) {
            clock.restart();
            buttons.at(i % buttons.size())->forceClickEvent();
            window.repaint();
            switches.push_back(msSince(clock));
        }
        switchMs = median(switches);
        oursStall = longestStall(
            seconds,
            [&](int n) {
                // Every fifth step a page switch; on the Transfers page the tables scroll.
                if (n % 5 == 0) {
                    const int page = (n / 5) % 4;
                    buttons.at(page)->forceClickEvent();
                    if (page == pnGui::TransfersPage)
                        ui->tabWidget->setCurrentIndex((n / 20) % 2);
                }
                if (ui->stackedWidget->currentIndex() == pnGui::TransfersPage) {
                    scrollStep(ui->tabWidget->currentIndex() == 0 ? ui->uploadTableView : ui->downloadTableView, n);
                } else {
                    scrollStep(ui->uploadTableView, n);
                    scrollStep(ui->downloadTableView, n);
                }
            },
            [&] { feedFooters(&window); });
        if (ui->totalProgressValueLabel->text().isEmpty() || ui->downloadBar->isHidden())
            bench::fail(QStringLiteral("the download footer showed nothing"));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The reference: the same models in two bare table views side by side.
    double refStall = 0;
    {
        QWidget frame;
        frame.resize(745, 550);
        QTableView up(&frame);
        QTableView down(&frame);
        up.setGeometry(0, 0, 745, 275);
        down.setGeometry(0, 275, 745, 275);
        up.setModel(&uploads);
        down.setModel(&downloads);
        frame.show();
        QCoreApplication::processEvents();
        refStall = longestStall(
            seconds,
            [&](int n) {
                scrollStep(&up, n);
                scrollStep(&down, n);
            },
            [] {});
    }

    std::printf("%d upload and %d download rows filled in %.0f ms; %.1f s per phase, beat %d ms, footers every %d ms\n",
                kRows, kRows, fillMs, seconds, kBeatMs, kFooterMs);
    std::printf("main window: longest stall %.1f ms, page switch %.2f ms (median of 40); bare tables: longest stall "
                "%.1f ms\n",
                oursStall, switchMs, refStall);
    std::printf("summary: max_stall_ms=%.1f page_switch_ms=%.2f ref_max_stall_ms=%.1f\n", oursStall, switchMs,
                refStall);
    return bench::failures().isEmpty() ? 0 : 1;
}
