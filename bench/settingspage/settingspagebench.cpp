// Settings page benchmark (a program, not a test). Measured, in one run:
//   - retranslate_ms: a language switch re-translating the whole main window, from installing
//     the catalogue until the window has handled its language change; the median of many.
//     The switch goes between the program's English catalogue and a stand-in for another
//     language that answers every text with a marked one (the shipped catalogues hold few
//     translations yet, and an untranslated text changes nothing on the screen);
//   - max_stall_ms: the longest gap between two beats of a 5 ms timer on the GUI thread while
//     the shown window switches language every 100 ms;
//   - form_only_ms: the reference, the form's generated retranslateUi alone on the same
//     window with the same catalogue installed; the median of many;
//   - rate_writes: the upload rate writes of the settings store after the upload slider is
//     dragged through 100 positions, one every 10 ms, with the window's own timers.
//
//   pelto_bench_settingspage [switches]
#include "benchsupport.h"

#include "pngui.h"
#include "ui_pngui.h"

#include "pnmountpointmodel.h"

#include "pdownloadguimodel.h"
#include "pnsettings.h"
#include "puploadmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

namespace {

constexpr int kBeatMs = 5;
constexpr int kSwitchEveryMs = 100;
constexpr int kDragSteps = 100;
constexpr int kDragStepMs = 10;

// Another language: every text of every context, marked.
class MarkedLanguage : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *, const char *source, const char *, int) const override
    {
        return QStringLiteral("[de] ") + QString::fromUtf8(source);
    }
};

}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::usePrivateHome(home);
    bench::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(peltonest_lang);
    const QStringList args = app.arguments();
    const int switches = std::max(4, args.size() > 1 ? args.at(1).toInt() : 40);

    QTranslator english;
    MarkedLanguage german;
    if (!english.load(QStringLiteral(":/lang/peltonest_en.qm")))
        bench::fail(QStringLiteral("the English catalogue is missing"));

    PDownload::PDownloadGuiModel downloads;
    PUpload::PUploadModel uploads;
    pnMountPointModel folders;
    pnGui::Environment environment;
    environment.mountPoints = &folders;
    environment.firstDayOfWeek = [] { return 0; };
    pnGui window(nullptr, &downloads, &uploads, nullptr, environment);
    window.showPage(pnGui::SettingsPage);
    window.show();
    QCoreApplication::processEvents();
    Ui::pnGui *ui = window.form();

    // One switch: the other catalogue in place of the current one, then the language change
    // delivered (Qt posts it) and handled.
    QTranslator *current = nullptr;
    const auto switchLanguage = [&] {
        QTranslator *next = current == &german ? &english : &german;
        if (current)
            QCoreApplication::removeTranslator(current);
        QCoreApplication::installTranslator(next);
        current = next;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    };

    QElapsedTimer clock;
    std::vector<double> whole;
    for (int i = 0; i < switches; ++i) {
        clock.restart();
        switchLanguage();
        whole.push_back(bench::msSince(clock));
    }
    // An even count of switches ends in English: one more for the other language's texts.
    if (current != &german)
        switchLanguage();
    const QString germanTab = ui->tabWidget_2->tabText(1);
    if (!germanTab.startsWith(QLatin1String("[de] ")))
        bench::fail(QStringLiteral("the window was not re-translated: \"%1\"").arg(germanTab));
    std::vector<double> formOnly;
    for (int i = 0; i < switches; ++i) {
        clock.restart();
        ui->retranslateUi(&window);
        formOnly.push_back(bench::msSince(clock));
    }
    if (ui->comboBox_2->count() != 4)
        bench::fail(QStringLiteral("the schedule combo holds %1 entries").arg(ui->comboBox_2->count()));

    // The longest stall while the language switches under a running event loop.
    double longest = 0;
    {
        QElapsedTimer beatClock;
        beatClock.start();
        double last = bench::msSince(beatClock);
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const double now = bench::msSince(beatClock);
            longest = std::max(longest, now - last);
            last = now;
        });
        QTimer switcher;
        QObject::connect(&switcher, &QTimer::timeout, switchLanguage);
        QEventLoop loop;
        QTimer::singleShot(switches * kSwitchEveryMs, &loop, &QEventLoop::quit);
        beat.start(kBeatMs);
        switcher.start(kSwitchEveryMs);
        last = bench::msSince(beatClock);
        loop.exec();
    }

    // The slider dragged through 100 positions with the window's own 1000 and 250 ms timers.
    int writes = 0;
    QObject::connect(PNSettings::instance(), &PNSettings::uploadRateChanged, [&writes](qint64) { ++writes; });
    {
        QSlider *slider = ui->horizontalSlider_3;
        slider->setValue(0);
        int step = 0;
        QTimer dragger;
        QEventLoop loop;
        QObject::connect(&dragger, &QTimer::timeout, [&] {
            slider->setValue(step++ % (kDragSteps + 1));
            if (step > kDragSteps)
                dragger.stop();
        });
        dragger.start(kDragStepMs);
        const QPair<int, int> intervals = window.rateTimerIntervals();
        QTimer::singleShot(kDragSteps * kDragStepMs + intervals.first + intervals.second + 1500, &loop,
                           &QEventLoop::quit);
        loop.exec();
    }

    std::printf("%d language switches (English catalogue and a marked stand-in); marked Bandwidth tab: \"%s\"\n", switches,
                qPrintable(germanTab));
    std::printf("whole window: %.2f ms median; form's retranslateUi alone: %.2f ms median; longest stall while "
                "switching every %d ms: %.1f ms; slider dragged through %d positions: %d write(s)\n",
                bench::median(whole), bench::median(formOnly), kSwitchEveryMs, longest, kDragSteps, writes);
    std::printf("summary: retranslate_ms=%.2f max_stall_ms=%.1f form_only_ms=%.2f rate_writes=%d\n", bench::median(whole),
                longest, bench::median(formOnly), writes);
    return bench::failures().isEmpty() ? 0 : 1;
}
