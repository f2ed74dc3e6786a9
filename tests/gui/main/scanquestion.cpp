// The scan question window on the offscreen platform: its form, its texts for each reason,
// its answers and their "always" value, a close by the frame; and the questioner that the
// scheduler asks through, with the real window behind it.
#include "askforscanquestioner.h"
#include "askforscanwidget.h"

#include "screenshot.h"

#include "wl_tovena.h"

#include "plog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QtTest>

namespace {

// form() loads this path itself and compares the two images, so the check follows whatever the
// path yields. When nothing can be loaded, both sides are null images, and those compare equal.
const QString kIcon = QStringLiteral(":/images/appicons/images/appicons/app-icon-80.png");

// Asked for at each call, so the expected titles and texts carry the configured product name
// instead of a literal.
QString product()
{
    return wl_tovena::instance()->productName();
}

// The search goes through the whole tree below the window and needs both the exact object name and
// the type T. It gives null when either differs, and most callers use the result without a check;
// form() is where the names are pinned down.
template <typename T>
T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}

// The kinds of a layout's items, in order, by object name ("spacer WxH" for spacers).
QStringList items(QLayout *layout)
{
    // Nested layouts are named but not entered: the row inside "hor" gives just its two columns,
    // and each column is then listed by a call of its own. An item is a widget, a layout or a
    // spacer, and the accessors of the other two kinds return null, which is what the chain of
    // tests relies on.
    QStringList out;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget())
            out << item->widget()->objectName();
        else if (item->layout())
            out << item->layout()->objectName();
        else if (QSpacerItem *spacer = item->spacerItem())
            out << QStringLiteral("spacer %1x%2").arg(spacer->sizeHint().width()).arg(spacer->sizeHint().height());
    }
    return out;
}

// Puts five numbers into one string, so that a mismatch prints them all at once. The order is
// left, top, right, bottom, then spacing: "15 15 15 15 spacing 10" is the button row.
QString margins(QLayout *layout)
{
    const QMargins m = layout->contentsMargins();
    return QStringLiteral("%1 %2 %3 %4 spacing %5").arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom()).arg(layout->spacing());
}

// Qt promises no order for its top-level widgets, so a caller has to tell the windows apart by
// their data, not by position. Hidden windows are skipped because an answered one can still exist
// for a moment before it is deleted.
QList<AskForScanWidget *> openQuestions()
{
    QList<AskForScanWidget *> open;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *question = qobject_cast<AskForScanWidget *>(w); question && question->isVisible())
            open << question;
    }
    return open;
}

}

// Qt Test runs initTestCase() once, then the tests in the order declared here, and cleanup() after
// each test or data row. A slot ending in _data fills the rows for the test of the same name.
class ScanQuestionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void form();
    void texts_data();
    void texts();
    void answers_data();
    void answers();
    void closingByTheFrameAnswersNothing();
    void questionerShowsOneWindowPerQuestion();
};

void ScanQuestionTest::initTestCase()
{
    // The signal spies and the queued connection below keep copies of the signal's arguments,
    // which needs the reason's type to be known to Qt's meta-type system.
    qRegisterMetaType<Pn::ScheduledScanRequestReason>("Pn::ScheduledScanRequestReason");
}

// A failed check returns from the test at once and leaves its heap window behind, where
// openQuestions() in a later test would count it. The loop walks a list returned by value, so
// deleting widgets does not disturb it.
void ScanQuestionTest::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<AskForScanWidget *>(w))
            delete w;
    }
}

// Would catch: a renamed object, a lost size limit, a layout out of order or with other
// spacing than the form's.
void ScanQuestionTest::form()
{
    // The window is never shown in this test, so the sizes are the ones its construction leaves.
    AskForScanWidget window(Pn::IncompleteUpload, QStringLiteral("all"));
    QCOMPARE(window.objectName(), QStringLiteral("AskForScanWidget"));
    // The form's size, wider where the system's fonts need it.
    QCOMPARE(window.height(), 194);
    QVERIFY(window.width() >= 506);
    QCOMPARE(window.minimumSize(), QSize(506, 100));
    QCOMPARE(window.maximumSize(), QSize(1000, 4000));
    QVERIFY(!window.isModal());

    QLayout *outer = window.layout();
    QVERIFY(outer);
    QCOMPARE(outer->objectName(), QStringLiteral("verticalLayout_3"));
    QVERIFY(qobject_cast<QVBoxLayout *>(outer));
    QCOMPARE(margins(outer), QStringLiteral("0 0 0 0 spacing 0"));
    QCOMPARE(items(outer), QStringList({"hor", "bottomWidget"}));

    QWidget *hor = child<QWidget>(&window, "hor");
    QCOMPARE(hor->minimumHeight(), 100);
    QCOMPARE(hor->styleSheet(), QStringLiteral("#hor\n{\nbackground-color: rgb(255, 255, 255);\n}"));
    QVERIFY(qobject_cast<QHBoxLayout *>(hor->layout()));
    QCOMPARE(hor->layout()->objectName(), QStringLiteral("horizontalLayout"));
    QCOMPARE(margins(hor->layout()), QStringLiteral("15 15 15 15 spacing 0"));
    QCOMPARE(items(hor->layout()), QStringList({"verticalLayout_2", "verticalLayout"}));

    // The two columns are layouts nested in the row's layout, not the layout of any widget, so
    // they are looked up by name from "hor".
    auto *iconColumn = hor->findChild<QVBoxLayout *>(QStringLiteral("verticalLayout_2"));
    QCOMPARE(items(iconColumn), QStringList({"label", "spacer 20x40"}));
    // The expanding spacer takes the spare height, which keeps the icon at the top when a long
    // text makes the row taller.
    QCOMPARE(iconColumn->itemAt(1)->spacerItem()->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    auto *icon = child<QLabel>(&window, "label");
    QCOMPARE(icon->minimumSize(), QSize(90, 98));
    QCOMPARE(icon->maximumSize(), QSize(90, 98));
    QVERIFY(icon->text().isEmpty());
    QCOMPARE(icon->alignment(), Qt::AlignLeft | Qt::AlignTop);
    // The icon resource is not part of the program yet: the label shows exactly that resource.
    QCOMPARE(icon->pixmap(Qt::ReturnByValue).toImage(), QPixmap(kIcon).toImage());

    auto *textColumn = hor->findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
    QCOMPARE(textColumn->contentsMargins().bottom(), 0);
    QCOMPARE(items(textColumn), QStringList{"maintextlabel"});
    auto *text = child<QLabel>(&window, "maintextlabel");
    QVERIFY(text->wordWrap());
    QVERIFY(text->styleSheet().isEmpty());
    QCOMPARE(text->alignment(), Qt::AlignLeft | Qt::AlignTop);

    QWidget *bottom = child<QWidget>(&window, "bottomWidget");
    QCOMPARE(bottom->minimumHeight(), 50);
    QVERIFY(qobject_cast<QHBoxLayout *>(bottom->layout()));
    QCOMPARE(bottom->layout()->objectName(), QStringLiteral("horizontalLayout_4"));
    QCOMPARE(margins(bottom->layout()), QStringLiteral("15 15 15 15 spacing 10"));
    QCOMPARE(items(bottom->layout()),
             QStringList({"checkBox", "spacer 40x20", "continueNowLabel", "waitForScheduleButton"}));
    // This spacer takes the spare width, so the check box stays on the left and both buttons on
    // the right however wide the window gets.
    QCOMPARE(bottom->layout()->itemAt(1)->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QVERIFY(child<QCheckBox>(&window, "checkBox"));
    QVERIFY(child<QPushButton>(&window, "continueNowLabel"));
    QVERIFY(child<QPushButton>(&window, "waitForScheduleButton"));
}

// The reason is a plain int so that rows can also hold values outside the enum. Row names double
// as screenshot names in texts(), so they have to stay distinct.
void ScanQuestionTest::texts_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("wait");

    const QString wait = QStringLiteral("Wait til the next scheduled backup");
    QTest::newRow("1 incomplete upload")
        << 1 << QVariant(QStringLiteral("all"))
        << QStringLiteral("The last time %1 performed a scheduled backup it did not complete uploading all files").arg(product())
        << "Now!" << wait;
    QTest::newRow("2 folder added")
        << 2 << QVariant(QStringLiteral("Photos"))
        << QStringLiteral("You just added a folder to backup, but %1 is set to use scheduled backups").arg(product())
        << "Now!" << wait;
    QTest::newRow("3 missed for days") << 3 << QVariant(9) << product() + QStringLiteral(" has not run a backup in 9 days")
                                       << "Yes!" << wait;
    QTest::newRow("4 folder back") << 4 << QVariant(QStringLiteral("Photos"))
                                   << "A folder, Photos, was just reconnected and the last scheduled backup did not "
                                      "include this folder"
                                   << "Yes!" << wait;
    // The nearest values on either side of the valid range 1 to 4. The window still opens for
    // them, with an empty text and the plain button captions.
    QTest::newRow("0 invalid") << 0 << QVariant(QStringLiteral("all")) << "" << "Now" << "Later";
    QTest::newRow("5 invalid") << 5 << QVariant(QStringLiteral("all")) << "" << "Now" << "Later";
}

// Would catch: a text that lost the product or the data, a button left with its form text,
// an invalid reason that is not reported.
void ScanQuestionTest::texts()
{
    QFETCH(int, reason);
    QFETCH(QVariant, data);
    QFETCH(QString, text);
    QFETCH(QString, now);
    QFETCH(QString, wait);

    // Has to exist before the window, because the message about an invalid reason is expected by
    // the time the constructor has returned.
    plog::Capture log;
    AskForScanWidget window(static_cast<Pn::ScheduledScanRequestReason>(reason), data);
    QCOMPARE(window.windowTitle(), QStringLiteral("%1 needs to know what to do :)").arg(product()));
    QCOMPARE(child<QLabel>(&window, "maintextlabel")->text(), text);
    QCOMPARE(child<QPushButton>(&window, "continueNowLabel")->text(), now);
    QCOMPARE(child<QPushButton>(&window, "waitForScheduleButton")->text(), wait);
    QCOMPARE(child<QCheckBox>(&window, "checkBox")->text(), QStringLiteral("Always do the selected action"));
    // Checked in both directions: reason 5 must leave the message in the log, reason 3 must not.
    QCOMPARE(log.contains(QStringLiteral("AskForScanWidget invalid reason")), reason < 1 || reason > 4);
    // Widths are compared only after show(), when the layout has given the controls their real
    // sizes. The check box is a QAbstractButton too, so the loop covers it along with the two push
    // buttons.
    if (reason >= 1 && reason <= 4) {
        window.show();
        // Would catch texts cut off where the fonts are wider than the form's.
        for (QWidget *control : child<QWidget>(&window, "bottomWidget")->findChildren<QAbstractButton *>())
            QVERIFY2(control->width() >= control->sizeHint().width(), qPrintable(control->objectName()));
        // "1 incomplete upload" becomes the picture name "1-incomplete-upload".
        QVERIFY(saveScreenshot(&window, QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
    }
}

// The last column is the "always" value: 0 when the box is not ticked, whichever button is
// pressed; with the box ticked, 1 for waiting and 2 for scanning now.
void ScanQuestionTest::answers_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<bool>("pressNow");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<int>("always");

    QTest::newRow("3, Yes! with the box") << 3 << QVariant(9) << true << true << 2;
    QTest::newRow("3, Yes! without the box") << 3 << QVariant(9) << true << false << 0;
    QTest::newRow("3, wait with the box") << 3 << QVariant(9) << false << true << 1;
    QTest::newRow("1, wait without the box") << 1 << QVariant(QStringLiteral("all")) << false << false << 0;
    QTest::newRow("2, wait without the box") << 2 << QVariant(QStringLiteral("Photos")) << false << false << 0;
    QTest::newRow("4, wait without the box") << 4 << QVariant(QStringLiteral("Photos")) << false << false << 0;
    QTest::newRow("4, Yes! with the box") << 4 << QVariant(QStringLiteral("Photos")) << true << true << 2;
    QTest::newRow("invalid 0 answers with its reason") << 0 << QVariant(QStringLiteral("all")) << true << true << 2;
    QTest::newRow("invalid 5 answers with its reason") << 5 << QVariant(QStringLiteral("all")) << false << false << 0;
}

// Would catch: a wrong "always" encoding, a reason or data not handed back as given, a second
// answer, a window that stays after answering.
void ScanQuestionTest::answers()
{
    QFETCH(int, reason);
    QFETCH(QVariant, data);
    QFETCH(bool, pressNow);
    QFETCH(bool, ticked);
    QFETCH(int, always);

    // On the heap because the window deletes itself after an answer; a window on the stack would
    // be destroyed twice. The QPointer turns null when that happens.
    QPointer<AskForScanWidget> window = new AskForScanWidget(static_cast<Pn::ScheduledScanRequestReason>(reason), data);
    QSignalSpy answer(window.data(), &AskForScanWidget::userAnswer);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    // The box is ticked before the button is pressed, since the answer is already out when the
    // button's click returns and a later tick could not be part of it.
    if (ticked)
        QTest::mouseClick(child<QCheckBox>(window, "checkBox"), Qt::LeftButton);
    QPushButton *button = child<QPushButton>(window, pressNow ? "continueNowLabel" : "waitForScheduleButton");
    QTest::mouseClick(button, Qt::LeftButton);

    // The spy keeps the arguments in signal order: scan now, reason, data, "always" value.
    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.at(0).at(0).toBool(), pressNow);
    QCOMPARE(int(answer.at(0).at(1).value<Pn::ScheduledScanRequestReason>()), reason);
    QCOMPARE(answer.at(0).at(2).value<QVariant>(), data);
    QCOMPARE(answer.at(0).at(3).toInt(), always);
    QVERIFY(!window->isVisible());
    // The window is hidden but not yet deleted, so the button pointer is still good here; nothing
    // may run the event loop before this line. click() reaches the button directly, although it is
    // no longer on screen.
    button->click();
    QCOMPARE(answer.count(), 1);
    // Runs the event loop while it waits, which gives the deferred deletion its chance.
    QTRY_VERIFY(window.isNull());
}

// Would catch: an answer given for a question the user dismissed, or a dismissed window kept.
void ScanQuestionTest::closingByTheFrameAnswersNothing()
{
    QPointer<AskForScanWidget> window = new AskForScanWidget(Pn::AddedNewMountPointWhileScheduled, QStringLiteral("Photos"));
    QSignalSpy answer(window.data(), &AskForScanWidget::userAnswer);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    QVERIFY(window->close());
    // The wait comes before the count, so an answer sent at any point up to the window's
    // destruction would still be seen.
    QTRY_VERIFY(window.isNull());
    QCOMPARE(answer.count(), 0);
}

// Would catch: a questioner that is not found once installed or kept after it is gone, a
// window that is not shown, answers mixed up between open questions, a reason type that
// cannot travel through a queued connection.
void ScanQuestionTest::questionerShowsOneWindowPerQuestion()
{
    // Holds only while no earlier test leaves a questioner installed, as the registration is
    // shared by the whole process.
    QVERIFY(!PScanQuestioner::installed());
    auto questioner = std::make_unique<AskForScanQuestioner>();
    // Only the raw pointer is handed over; the unique_ptr stays the owner and decides below when
    // the questioner goes.
    PScanQuestioner::install(questioner.get());
    QCOMPARE(PScanQuestioner::installed(), questioner.get());

    QList<QVariantList> answers;
    // Queued, so the lambda runs from the event loop and not inside the click. That is why the
    // answer counts below are awaited with QTRY_COMPARE.
    connect(questioner.get(), &PScanQuestioner::userAnswer, this,
            [&answers](bool scanNow, Pn::ScheduledScanRequestReason reason, const QVariant &data, int always) {
                // The reason is stored as an int, so a whole answer can be compared with a list of
                // plain values.
                answers.append({scanNow, int(reason), data, always});
            },
            Qt::QueuedConnection);

    // Both questions are asked before either is answered, and both windows must be visible as soon
    // as ask() returns, since no event loop runs before they are counted.
    PScanQuestioner::installed()->ask(Pn::AddedNewMountPointWhileScheduled, QStringLiteral("Photos"));
    PScanQuestioner::installed()->ask(Pn::MissedScanDueToDisconnectedMp, QStringLiteral("Music"));
    QList<AskForScanWidget *> open = openQuestions();
    QCOMPARE(open.size(), 2);
    // If the first window is not the one for "Photos", the second is taken to be. The reasons
    // checked next confirm that each window kept its own pair of reason and data.
    AskForScanWidget *photos = open.at(0)->data() == QVariant(QStringLiteral("Photos")) ? open.at(0) : open.at(1);
    AskForScanWidget *music = photos == open.at(0) ? open.at(1) : open.at(0);
    QCOMPARE(photos->reason(), Pn::AddedNewMountPointWhileScheduled);
    QCOMPARE(music->reason(), Pn::MissedScanDueToDisconnectedMp);

    // The question asked last is answered first, so answers handed out in the order of asking
    // would show up as a mismatch.
    QTest::mouseClick(child<QPushButton>(music, "waitForScheduleButton"), Qt::LeftButton);
    QTRY_COMPARE(answers.size(), 1);
    // Wait was pressed (false) for reason 4 with the box unticked, hence 0.
    QCOMPARE(answers.at(0), QVariantList({false, 4, QStringLiteral("Music"), 0}));
    QCOMPARE(openQuestions(), QList<AskForScanWidget *>{photos});

    QTest::mouseClick(child<QCheckBox>(photos, "checkBox"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(photos, "continueNowLabel"), Qt::LeftButton);
    QTRY_COMPARE(answers.size(), 2);
    // The first 2 is the reason, a folder added; the second is the "always" value for a ticked box
    // with scan now.
    QCOMPARE(answers.at(1), QVariantList({true, 2, QStringLiteral("Photos"), 2}));
    QVERIFY(openQuestions().isEmpty());

    // Nothing uninstalls the questioner explicitly: destroying it has to be enough to clear the
    // registration.
    questioner.reset();
    QVERIFY(!PScanQuestioner::installed());
}

// The class with Q_OBJECT is declared in this .cpp, so the code moc generates for it has to be
// included after it.
QTEST_MAIN(ScanQuestionTest)
#include "scanquestion.moc"
