// The tray's pop-up notifications: one at a time at the corner of the desktop's available
// area, the queue of waiting messages (dropped when too old at their turn, never more than
// one pop-up's windows alive), hover and the close button, titles that open only a folder
// of the sync folder and never read as rich text, and the tray's slots that make them.
// Times are short or read from the timers, ages come from a fake clock, pages that would
// open are caught by a fake desktop.
#include "pnsystemtray.h"
#include "trayclosewidget.h"
#include "traynotificationmanager.h"
#include "traytitlelabel.h"

#include "pnstatemanager.h"
#include "trayfixture.h"

#include "desktop/fakeurlopener.h"
#include "fakeclock.h"
#include "plog.h"
#include "screenshot.h"
#include "testtmp.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using PTray::TrayNotification;
using PTray::TrayNotificationManager;
using PTray::TrayNotificationTiming;
using PTray::TrayNotificationWidget;

namespace {

// The desktop of the tests: a panel on the left and one at the top.
const QRect kArea(100, 40, 1000, 700);
const QPoint kOrigin(kArea.right() - 399, kArea.bottom() - 99);

TrayNotification message(const QString &title, const QString &text = QStringLiteral("text"),
                         const PeltoCommon::PathInfo &pathInfo = {})
{
    return TrayNotification{QPixmap(), title, text, pathInfo};
}

// The pop-up windows alive (shown or not): pop-ups and their close buttons.
int popupWindows()
{
    int windows = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<TrayNotificationWidget *>(widget) || qobject_cast<TrayCloseWidget *>(widget))
            ++windows;
    }
    return windows;
}

// The offscreen platform says so for every pop-up it cannot make translucent or raise.
QtMessageHandler s_testHandler = nullptr;
void quietPlatform(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (!text.startsWith(QLatin1String("This plugin does not support")))
        s_testHandler(type, context, text);
}

void send(QObject *to, QEvent::Type type, const QPoint &cursor)
{
    QCursor::setPos(cursor);
    QEvent event(type);
    QApplication::sendEvent(to, &event);
}

// What the pop-ups did, in order: "shown A", "deleted A", ...
class PopupLog : public QObject
{
public:
    PopupLog() { qApp->installEventFilter(this); }
    ~PopupLog() override { qApp->removeEventFilter(this); }

    QStringList lines;
    int shown = 0;
    int peakWindows = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *popup = qobject_cast<TrayNotificationWidget *>(watched);
        if (popup && event->type() == QEvent::Show) {
            ++shown;
            if (lines.size() < 100)
                lines << QStringLiteral("shown ") + popup->title();
            connect(popup, &TrayNotificationWidget::deleted, this,
                    [this, popup] { lines << QStringLiteral("deleted ") + popup->title(); });
        }
        if (event->type() == QEvent::Show || event->type() == QEvent::DeferredDelete)
            peakWindows = qMax(peakWindows, popupWindows());
        return false;
    }
};

}

class TrayPopupsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void popupsShowOneAfterAnotherAtTheCorner();
    void waitingTooLongDropsAMessageAtItsTurn();
    void hoverKeepsItAndLeavingGivesTwoSeconds();
    void movingOntoTheCloseButtonKeepsIt();
    void folderToOpen_data();
    void folderToOpen();
    void titleOpensOnlyAFolderOfTheSyncFolder();
    void titleAndTextShowAsText();
    void longTextsGrowThePopupUpwards();
    void burstKeepsAtMostOnePopupsWindows();
    void trayMakesPopupsOfBothKindsOfMessage();

private:
    std::unique_ptr<TrayNotificationManager> manager(const TrayNotificationTiming &timing = {});
    QString syncFolder() const { return m_root + QStringLiteral("/Personal Sync"); }

    Pelto::ApplicationState *m_state = nullptr;
    Platform::FakeUrlOpener m_opener;
    FakeClock m_clock;
    QString m_root;
};

void TrayPopupsTest::initTestCase()
{
    s_testHandler = qInstallMessageHandler(quietPlatform);
    m_state = TrayFixture::setUpProcess();
    plog::setLevel(plog::Level::Trace);
    Platform::Desktop::setUrlOpener(&m_opener);

    // A sync folder with a shared folder and a file in it, a folder beside it, and a link
    // inside that leads out.
    m_root = testTempRoot() + QStringLiteral("/popups");
    QDir(m_root).removeRecursively();
    QVERIFY(QDir().mkpath(syncFolder() + QStringLiteral("/Shared")));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/Outside")));
    QFile file(syncFolder() + QStringLiteral("/Shared/report.pdf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QFile::link(m_root + QStringLiteral("/Outside"), syncFolder() + QStringLiteral("/escape")));
}

void TrayPopupsTest::init()
{
    TrayFixture::freshSettings(true);
    PNSettings::instance()->setSyncFolderLocation(syncFolder());
    m_opener.clear();
}

void TrayPopupsTest::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(popupWindows(), 0);
}

void TrayPopupsTest::cleanupTestCase()
{
    Platform::Desktop::setUrlOpener(nullptr);
    qInstallMessageHandler(s_testHandler);
}

std::unique_ptr<TrayNotificationManager> TrayPopupsTest::manager(const TrayNotificationTiming &timing)
{
    auto made = std::make_unique<TrayNotificationManager>();
    made->setTiming(timing);
    made->setClock(&m_clock);
    made->setAvailableArea([] { return kArea; });
    return made;
}

// Would catch a second pop-up shown over the first, the next one shown before the last one
// said deleted(), a pop-up placed from the screen's size alone (off the desktop beside a left
// or top panel), and fades of another length or property.
void TrayPopupsTest::popupsShowOneAfterAnotherAtTheCorner()
{
    PopupLog log;
    TrayNotificationTiming timing;
    timing.displayMs = 30;
    const auto popups = manager(timing);
    popups->appendMessage(message(QStringLiteral("A")));
    popups->appendMessage(message(QStringLiteral("B")));
    popups->appendMessage(message(QStringLiteral("C")));
    QCOMPARE(popups->visible().size(), 1);
    QCOMPARE(popups->waitingCount(), 2);

    TrayNotificationWidget *first = popups->visible().first();
    QCOMPARE(popups->origin(), kOrigin);
    QCOMPARE(first->geometry(), QRect(kOrigin, QSize(400, 100)));
    QCOMPARE(first->closeButton()->geometry(), QRect(kOrigin + QPoint(10, 6), QSize(24, 24)));
    const auto *fadeIn = first->findChild<QPropertyAnimation *>(QStringLiteral("fadeIn"));
    QVERIFY(fadeIn);
    QCOMPARE(fadeIn->propertyName(), QByteArray("windowOpacity"));
    QCOMPARE(fadeIn->duration(), 200);
    QCOMPARE(fadeIn->startValue().toDouble(), 0.0);
    QCOMPARE(fadeIn->endValue().toDouble(), 1.0);

    QTRY_VERIFY_WITH_TIMEOUT(popups->isIdle(), 20000);
    QCOMPARE(log.lines, (QStringList{"shown A", "deleted A", "shown B", "deleted B", "shown C", "deleted C"}));

    // The fade out, as the display time's end starts it.
    popups->appendMessage(message(QStringLiteral("D")));
    TrayNotificationWidget *last = popups->visible().first();
    QSignalSpy gone(last, &TrayNotificationWidget::deleted);
    last->fadeOut();
    const auto *fadeOut = last->findChild<QPropertyAnimation *>(QStringLiteral("fadeOut"));
    QVERIFY(fadeOut && last->isFading());
    QCOMPARE(fadeOut->propertyName(), QByteArray("windowOpacity"));
    QCOMPARE(fadeOut->duration(), 200);
    QCOMPARE(fadeOut->startValue().toDouble(), 1.0);
    QCOMPARE(fadeOut->endValue().toDouble(), 0.0);
    QVERIFY(gone.wait(5000));
    QTRY_VERIFY(popups->isIdle());
}

// Would catch a message shown a minute late (or one dropped on the minute), a drop that stops
// the queue, and a close button that fades instead of finishing at once.
void TrayPopupsTest::waitingTooLongDropsAMessageAtItsTurn()
{
    PopupLog log;
    const auto popups = manager();
    popups->appendMessage(message(QStringLiteral("shown first")));
    popups->appendMessage(message(QStringLiteral("waited 60001 ms")));
    m_clock.advance(1);
    popups->appendMessage(message(QStringLiteral("waited 60000 ms")));
    m_clock.advance(60000);

    TrayNotificationWidget *first = popups->visible().first();
    QTRY_VERIFY(first->isVisible());
    QSignalSpy gone(first, &TrayNotificationWidget::deleted);
    send(first, QEvent::Enter, first->geometry().center());
    QVERIFY(first->closeButton()->isVisible());
    QTest::mouseClick(first->closeButton(), Qt::LeftButton);
    QCOMPARE(gone.count(), 1);
    QVERIFY(!first->isFading());
    QVERIFY(!first->findChild<QPropertyAnimation *>(QStringLiteral("fadeOut")));

    QTRY_COMPARE(popups->waitingCount(), 0);
    QTRY_COMPARE(popups->visible().size(), 1);
    QCOMPARE(popups->visible().first()->title(), QStringLiteral("waited 60000 ms"));
    QCOMPARE(log.lines, (QStringList{"shown shown first", "deleted shown first", "shown waited 60000 ms"}));
}

// Would catch a pop-up that fades under the mouse, and one that keeps its full display time
// (or none) once the mouse has left.
void TrayPopupsTest::hoverKeepsItAndLeavingGivesTwoSeconds()
{
    const auto popups = manager();
    popups->appendMessage(message(QStringLiteral("hover")));
    TrayNotificationWidget *popup = popups->visible().first();
    QTRY_VERIFY(popup->isVisible());
    QVERIFY(popup->isFadeTimerActive());
    QCOMPARE(popup->fadeTimerInterval(), 6000);
    const QString plainFrame = popup->frame()->styleSheet();

    send(popup, QEvent::Enter, popup->geometry().center());
    QVERIFY(popup->isHovered());
    QVERIFY(!popup->isFadeTimerActive());
    QVERIFY(popup->closeButton()->isVisible());
    QVERIFY(popup->frame()->styleSheet().contains(QStringLiteral("rgba(40, 40, 40, 75%)")));
    popup->fadeOut(); // the timer's end, had it run: nothing under the mouse
    QVERIFY(!popup->isFading());

    send(popup, QEvent::Leave, kArea.topLeft());
    QVERIFY(!popup->isHovered());
    QVERIFY(popup->isFadeTimerActive());
    QCOMPARE(popup->fadeTimerInterval(), 2000);
    QVERIFY(!popup->closeButton()->isVisible());
    QCOMPARE(popup->frame()->styleSheet(), plainFrame);
}

// Would catch the close button hidden (and the fade restarted) when the mouse moves onto it,
// a close button that does not light up, and an enter swallowed after the mouse left by way
// of the close button (the pop-up would then fade under the mouse).
void TrayPopupsTest::movingOntoTheCloseButtonKeepsIt()
{
    const auto popups = manager();
    popups->appendMessage(message(QStringLiteral("close button")));
    TrayNotificationWidget *popup = popups->visible().first();
    TrayCloseWidget *close = popup->closeButton();
    QTRY_VERIFY(popup->isVisible());
    const QPoint inside = popup->geometry().center();
    const QPoint onClose = close->geometry().center();
    send(popup, QEvent::Enter, inside);

    // Onto the close button and back.
    send(popup, QEvent::Leave, onClose);
    send(close, QEvent::Enter, onClose);
    QVERIFY(popup->isHovered() && !popup->isFadeTimerActive() && close->isVisible());
    QCOMPARE(close->image(), QStringLiteral(":/images/appicons/trayclose2"));
    send(close, QEvent::Leave, inside);
    send(popup, QEvent::Enter, inside);
    QVERIFY(popup->isHovered() && !popup->isFadeTimerActive() && close->isVisible());
    QCOMPARE(close->image(), QStringLiteral(":/images/appicons/trayclose"));

    // Onto the close button and away from both: the pop-up's leave.
    send(popup, QEvent::Leave, onClose);
    send(close, QEvent::Enter, onClose);
    send(close, QEvent::Leave, kArea.topLeft());
    QVERIFY(!popup->isHovered() && popup->isFadeTimerActive() && !close->isVisible());
    QCOMPARE(popup->fadeTimerInterval(), 2000);
    // Back over the pop-up later: a real enter.
    send(popup, QEvent::Enter, inside);
    QVERIFY(popup->isHovered() && !popup->isFadeTimerActive());
}

void TrayPopupsTest::folderToOpen_data()
{
    QTest::addColumn<QString>("path"); // below the test's folder
    QTest::addColumn<QString>("opens"); // below it too; empty for nothing

    QTest::newRow("a folder of the sync folder") << "Personal Sync/Shared" << "Personal Sync/Shared";
    QTest::newRow("a file: its folder") << "Personal Sync/Shared/report.pdf" << "Personal Sync/Shared";
    QTest::newRow("the sync folder") << "Personal Sync" << "Personal Sync";
    QTest::newRow("a folder beside it") << "Outside" << "";
    QTest::newRow("out by ..") << "Personal Sync/../Outside" << "";
    QTest::newRow("out by a link") << "Personal Sync/escape" << "";
    QTest::newRow("a name with the sync folder's as its start") << "Personal Sync 2" << "";
    QTest::newRow("gone") << "Personal Sync/Shared/gone" << "";
    QTest::newRow("relative") << "-relative" << "";
    QTest::newRow("none") << "-" << "";
}

// Would catch a file opened with its default handler (it may run), a path out of the sync
// folder followed by "..", a link or a shared name start, and a path that does not exist.
void TrayPopupsTest::folderToOpen()
{
    QFETCH(QString, path);
    QFETCH(QString, opens);
    QDir().mkpath(m_root + QStringLiteral("/Personal Sync 2"));
    QString full;
    if (path == QLatin1String("-relative"))
        full = QStringLiteral("Personal Sync/Shared");
    else if (path != QLatin1String("-"))
        full = m_root + QLatin1Char('/') + path;
    const QString expected = opens.isEmpty() ? QString() : QDir(m_root + QLatin1Char('/') + opens).canonicalPath();
    QCOMPARE(TrayNotificationWidget::folderToOpen(full, syncFolder()), expected);
}

// Would catch a system message whose title opens something, a tray message's title that
// does not say it can be clicked, and a click that opens the file, a folder outside the sync
// folder, or an address pasted after "file:///".
void TrayPopupsTest::titleOpensOnlyAFolderOfTheSyncFolder()
{
    const auto popups = manager();
    const QString shared = syncFolder() + QStringLiteral("/Shared");
    const QString outside = m_root + QStringLiteral("/Outside");
    plog::Capture log;
    for (const QString &path : {QString(), outside, shared}) {
        popups->appendMessage(message(QStringLiteral("title"), QStringLiteral("text"),
                                      path.isEmpty() ? PeltoCommon::PathInfo()
                                                     : PeltoCommon::PathInfo(path, QStringLiteral("Shared"))));
        TrayNotificationWidget *popup = popups->visible().first();
        TrayTitleLabel *title = popup->titleLabel();
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(title->isClickable(), !path.isEmpty());
        QCOMPARE(title->cursor().shape(), path.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
        send(title, QEvent::Enter, popup->geometry().center());
        QCOMPARE(title->styleSheet().contains(QStringLiteral("underline")), !path.isEmpty());
        send(title, QEvent::Leave, kArea.topLeft());
        QVERIFY(!title->styleSheet().contains(QStringLiteral("underline")));
        QTest::mouseClick(title, Qt::LeftButton);
        QCoreApplication::processEvents();
        if (path == shared)
            QTRY_COMPARE(m_opener.urls(), QList<QUrl>{QUrl::fromLocalFile(QDir(shared).canonicalPath())});
        else
            QVERIFY(m_opener.urls().isEmpty());
        popup->fadeOut();
        QTRY_VERIFY_WITH_TIMEOUT(popups->isIdle(), 5000);
    }
    QVERIFY(log.contains(QStringLiteral("Not opening ") + outside));
}

// Would catch a name or a service text read as rich text: a link that opens, markup that
// changes the pop-up.
void TrayPopupsTest::titleAndTextShowAsText()
{
    const auto popups = manager();
    const QString title = QStringLiteral("<a href=\"x\">n</a>");
    const QString text = QStringLiteral("<b>bold</b> <img src=\"/etc/passwd\">");
    popups->appendMessage(message(title, text, PeltoCommon::PathInfo(syncFolder(), QString())));
    TrayNotificationWidget *popup = popups->visible().first();
    for (const QLabel *label : {static_cast<QLabel *>(popup->titleLabel()), popup->textLabel()}) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(!label->openExternalLinks());
    }
    QCOMPARE(popup->titleLabel()->text(), title);
    QCOMPARE(popup->textLabel()->text(), text);
    QVERIFY(saveScreenshot(popup, QStringLiteral("popup-markup-as-text")));
}

// Would catch a title or text cut off at the pop-up's usual height, and a taller pop-up that
// reaches below the desktop's available area.
void TrayPopupsTest::longTextsGrowThePopupUpwards()
{
    const auto popups = manager();
    const QString product = QStringLiteral("Tovena Personal Backup");
    popups->appendMessage(message(QStringLiteral("%1 starting as paused").arg(product),
                                  QStringLiteral("Synchronization will not continue until you resume %1. Files "
                                                 "changed meanwhile are synchronized once you resume it.")
                                      .arg(product)));
    TrayNotificationWidget *popup = popups->visible().first();
    QTRY_VERIFY(popup->isVisible());
    QCOMPARE(popup->width(), 400);
    QVERIFY2(popup->height() > 100, qPrintable(QString::number(popup->height())));
    QCOMPARE(popup->geometry().bottom(), kArea.bottom());
    for (const QLabel *label : {static_cast<QLabel *>(popup->titleLabel()), popup->textLabel()}) {
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(popup->frame()->contentsRect().contains(label->geometry()));
    }
    QCOMPARE(popup->closeButton()->geometry().topLeft(), popup->pos() + QPoint(10, 6));
    QVERIFY(saveScreenshot(popup, QStringLiteral("popup-long-texts")));
}

// Would catch waiting messages that are windows already (two per message), a queue that
// stops before its end, and pop-ups never deleted.
void TrayPopupsTest::burstKeepsAtMostOnePopupsWindows()
{
    PopupLog log;
    TrayNotificationTiming timing;
    timing.displayMs = 1;
    timing.fadeMs = 0;
    const auto popups = manager(timing);
    for (int i = 0; i < 500; ++i) {
        popups->appendMessage(message(QStringLiteral("message %1").arg(i)));
        log.peakWindows = qMax(log.peakWindows, popupWindows());
    }
    QCOMPARE(popups->waitingCount(), 499);
    QTRY_VERIFY_WITH_TIMEOUT(popups->isIdle(), 60000);
    QCOMPARE(log.shown, 500);
    QVERIFY2(log.peakWindows <= 2, qPrintable(QString::number(log.peakWindows)));
    QCOMPARE(log.lines.first(), QStringLiteral("shown message 0"));
}

// Would catch a tray that drops the messages (or shows them from another route), a system
// message's title made clickable, and a pop-up without the program's icon.
void TrayPopupsTest::trayMakesPopupsOfBothKindsOfMessage()
{
    PNSystemTray tray;
    PTray::TrayNotificationManager *popups = tray.notifications();
    popups->setClock(&m_clock);
    popups->setAvailableArea([] { return kArea; });

    pnStateManager::addSystemMessage(QStringLiteral("Restore completed"), QStringLiteral("12 files restored"),
                                     QStringLiteral("restore"));
    QTRY_COMPARE(popups->visible().size(), 1);
    TrayNotificationWidget *system = popups->visible().first();
    QCOMPARE(system->title(), QStringLiteral("Restore completed"));
    QCOMPARE(system->text(), QStringLiteral("12 files restored"));
    QVERIFY(!system->titleLabel()->isClickable());
    const QPixmap icon = *system->findChild<QLabel *>(QStringLiteral("iconLabel"))->pixmap();
    QCOMPARE(icon.size() / icon.devicePixelRatio(), QSize(32, 32));
    QCOMPARE(system->displayTime(), 6000);
    QCOMPARE(system->maxWaitingAge(), 60000);
    QVERIFY(saveScreenshot(system, QStringLiteral("popup-system")));

    const PeltoCommon::PathInfo shared(syncFolder() + QStringLiteral("/Shared"), QStringLiteral("Shared"));
    emit m_state->NewTrayMessage(Pelto::TrayMessage(QStringLiteral("Shared"), QStringLiteral("3 files were added"), shared));
    QCOMPARE(popups->waitingCount(), 1);
    system->fadeOut();
    QTRY_COMPARE(popups->waitingCount(), 0);
    QTRY_COMPARE(popups->visible().size(), 1);
    TrayNotificationWidget *fromSync = popups->visible().first();
    QCOMPARE(fromSync->pathInfo(), shared);
    QVERIFY(fromSync->titleLabel()->isClickable());

    // The picture of a tray message under the mouse, over its title, with the close button
    // on it, as the desktop shows the two windows.
    QTRY_VERIFY(fromSync->isVisible());
    send(fromSync, QEvent::Enter, fromSync->geometry().center());
    send(fromSync->titleLabel(), QEvent::Enter, fromSync->geometry().center());
    QTRY_VERIFY(fromSync->closeButton()->isVisible());
    QTest::qWait(50);
    const QPixmap popup = fromSync->grab();
    const QPixmap close = fromSync->closeButton()->grab();
    const qreal ratio = popup.devicePixelRatio();
    QPixmap canvas(QSize(420, 120) * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(QColor(0x4a, 0x5f, 0x73));
    QPainter painter(&canvas);
    painter.drawPixmap(QPoint(10, 10), popup);
    painter.drawPixmap(QPoint(10, 10) + fromSync->closeButton()->pos() - fromSync->pos(), close);
    painter.end();
    QLabel scene;
    scene.setPixmap(canvas);
    scene.setFixedSize(canvas.size() / ratio); // not cut to the offscreen screen's share
    scene.show();
    QVERIFY(saveScreenshot(&scene, QStringLiteral("popup-tray-hovered")));
}

QTEST_MAIN(TrayPopupsTest)
#include "traypopups.moc"
