// The shared-file dialog offscreen over a plain parent of the main window's size: the share
// asked for from the event loop while "Loading url..." shows, the link of an answer opened
// and copied without its scheme, failures and ids refused as unsafe, the unshare that closes,
// the centring margins, and pictures of the three states. On a desktop of its own (the
// *_desktop run) the copied address is read back with xclip as well.
#include "psharedfiledialog.h"

#include "pnsettings.h"
#include "wl_tovena.h"

#include "clientenv.h"
#include "screenshot.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

const QString kName = QStringLiteral("beach.jpg");
const QString kPath = QStringLiteral("anna/PC/Photos/beach.jpg");
const QString kFailure =
    QStringLiteral("An error occurred when attempting to create a public url. Please try again ");

// Takes what the label's link opens instead of the desktop's browser.
class OpenedLinks : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

}

class SharedDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void asksForTheShareOnceShownWhileLoading();
    void marginsCentreThePanel_data();
    void marginsCentreThePanel();
    void answerShowsTheLinkAndCopiesTheAddressWithoutScheme();
    void failureShowsTheErrorText_data();
    void failureShowsTheErrorText();
    void unshareAsksAndCloses();
    void closeButtonCloses();

private:
    PSharedFileDialog *open(const QSize &size = QSize(745, 550));
    QLabel *address() const { return m_dialog->findChild<QLabel *>(QStringLiteral("label")); }
    QPushButton *button(const char *name) const { return m_dialog->findChild<QPushButton *>(QLatin1String(name)); }
    QString host() const { return wl_tovena::instance()->homeHost(); }

    std::unique_ptr<QWidget> m_window;
    QPointer<PSharedFileDialog> m_dialog;
};

void SharedDialogTest::initTestCase()
{
    ClientEnv::setUp();
    ClientEnv::freshStore();
    PNSettings::instance()->setUname(QStringLiteral("anna"));
}

void SharedDialogTest::init()
{
    m_window = std::make_unique<QWidget>();
}

void SharedDialogTest::cleanup()
{
    m_window.reset();
}

PSharedFileDialog *SharedDialogTest::open(const QSize &size)
{
    m_window->resize(size);
    m_window->show();
    // Without a window manager (the desktop run) nothing else makes the window active.
    m_window->activateWindow();
    m_dialog = new PSharedFileDialog(kName, kPath, size.width(), size.height(), m_window.get());
    m_dialog->show();
    return m_dialog;
}

// Faults caught: the request sent inside the constructor (before the opener could connect to
// it), the copy button offered before there is an address.
void SharedDialogTest::asksForTheShareOnceShownWhileLoading()
{
    m_window->resize(745, 550);
    m_window->show();
    m_dialog = new PSharedFileDialog(kName, kPath, 745, 550, m_window.get());
    QSignalSpy asked(m_dialog.data(), &PSharedFileDialog::shareFile);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(m_dialog->size(), QSize(745, 550));
    QCOMPARE(m_dialog->findChild<QLabel *>(QStringLiteral("publicUrl"))->text(), QStringLiteral("Public url"));
    QCOMPARE(address()->text(), QStringLiteral("Loading url..."));
    QCOMPARE(address()->font().pointSize(), 11);
    QVERIFY(!button("copyButton")->isVisible());
    QCOMPARE(button("closeButton")->text(), QStringLiteral("Close"));
    QTRY_COMPARE(asked.size(), 1);
    QCOMPARE(asked.first(), (QVariantList{kPath, true}));
    QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("loading")));
    QCOMPARE(asked.size(), 1);
}

void SharedDialogTest::marginsCentreThePanel_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("top");
    QTest::newRow("main window") << QSize(745, 550) << 53 << 35;
    QTest::newRow("larger") << QSize(1000, 800) << 180 << 160;
    QTest::newRow("half a pixel") << QSize(641, 481) << 1 << 1;
    // Smaller than the panel: no margins rather than a panel cut off.
    QTest::newRow("smaller") << QSize(600, 400) << 0 << 0;
}

void SharedDialogTest::marginsCentreThePanel()
{
    QFETCH(QSize, window);
    QFETCH(int, side);
    QFETCH(int, top);
    open(window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *backdrop = m_dialog->findChild<QWidget *>(QStringLiteral("backdrop"));
    QCOMPARE(backdrop->layout()->contentsMargins(), QMargins(side, top, side, top));
    QCOMPARE(m_dialog->size(), window);
    auto *panel = m_dialog->findChild<QWidget *>(QStringLiteral("mainWidget"));
    QTRY_COMPARE(panel->x(), side);
    QCOMPARE(backdrop->width() - panel->geometry().right() - 1, side);
    QVERIFY(panel->width() >= 563);
    const int above = panel->y() - top;
    const int below = backdrop->height() - top - panel->geometry().bottom() - 1;
    QVERIFY2(qAbs(above - below) <= 1, qPrintable(QStringLiteral("%1 above, %2 below").arg(above).arg(below)));
}

// Faults caught: the address copied with its scheme, the link opening it without one, the id
// written into the markup unquoted. On a desktop the copy is read back by xclip as well.
void SharedDialogTest::answerShowsTheLinkAndCopiesTheAddressWithoutScheme()
{
    OpenedLinks links;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");
    open();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_dialog->gotShareInformation(kPath, QStringLiteral("Ab12_x-9Zq"), true, false);
    const QString shareUrl = host() + QStringLiteral("/p/anna/Ab12_x-9Zq");
    QCOMPARE(m_dialog->shareUrl(), shareUrl);
    QCOMPARE(address()->text(), QStringLiteral("<a href=\"https://%1\">%1</a>").arg(shareUrl));
    QVERIFY(address()->openExternalLinks());
    QVERIFY(button("copyButton")->isVisible());
    QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("link")));

    // The link is reached from the keyboard and opens the address with its scheme.
    address()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(address(), Qt::Key_Tab);
    QTest::keyClick(address(), Qt::Key_Return);
    QTRY_COMPARE(links.urls, QList<QUrl>{QUrl(QStringLiteral("https://") + shareUrl)});
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    button("closeButton")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button("closeButton"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button("copyButton"));
    QTest::mouseClick(button("copyButton"), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), shareUrl);

    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // xclip asks this program for the selection, so the event loop must run meanwhile.
        qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
        QProcess xclip;
        QSignalSpy finished(&xclip, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        QVERIFY2(xclip.waitForStarted(10000), "xclip did not start (Debian package xclip)");
        QVERIFY(finished.wait(10000));
        QCOMPARE(QString::fromUtf8(xclip.readAllStandardOutput()), shareUrl);
    }
}

void SharedDialogTest::failureShowsTheErrorText_data()
{
    QTest::addColumn<QString>("publicId");
    QTest::addColumn<bool>("failed");
    QTest::newRow("failed") << QStringLiteral("Ab12") << true;
    // Anything but the id's characters could change the link or the markup it stands in.
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("markup") << QStringLiteral("a<b>c") << false;
    QTest::newRow("quote") << QStringLiteral("a\"onmouseover=\"x") << false;
    QTest::newRow("blank") << QStringLiteral("a b") << false;
    QTest::newRow("path") << QStringLiteral("../../evil") << false;
    QTest::newRow("scheme") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("non-ASCII letter") << QStringLiteral("Ab\u00e9") << false;
    QTest::newRow("line break") << QStringLiteral("Ab12\n") << false;
}

void SharedDialogTest::failureShowsTheErrorText()
{
    QFETCH(QString, publicId);
    QFETCH(bool, failed);
    open();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    m_dialog->gotShareInformation(kPath, publicId, !failed, failed);
    QCOMPARE(address()->text(), kFailure);
    QVERIFY(!button("copyButton")->isVisible());
    QCOMPARE(m_dialog->shareUrl(), QString());
    m_dialog->on_copyButton_clicked();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    if (QByteArray(QTest::currentDataTag()) == "failed")
        QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("failed")));
}

// Fault caught: the dialog closing before the unshare request went out, or never.
void SharedDialogTest::unshareAsksAndCloses()
{
    open();
    QSignalSpy asked(m_dialog.data(), &PSharedFileDialog::shareFile);
    QSignalSpy closed(m_dialog.data(), &PSharedFileDialog::closedByUser);
    QTRY_COMPARE(asked.size(), 1); // the share asked for at the start
    m_dialog->callShare(true);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.last(), (QVariantList{kPath, true}));
    m_dialog->callShare(false);
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked.last(), (QVariantList{kPath, false}));
    QCOMPARE(closed.size(), 0);
    QTRY_COMPARE(closed.size(), 1);
}

void SharedDialogTest::closeButtonCloses()
{
    open();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QSignalSpy closed(m_dialog.data(), &PSharedFileDialog::closedByUser);
    QTest::mouseClick(button("closeButton"), Qt::LeftButton);
    QCOMPARE(closed.size(), 1);
}

QTEST_MAIN(SharedDialogTest)
#include "shareddialog.moc"
