// The setup wizard's small parts: the busy indicator's painting and timer, the two-text
// row of the folder list, and the standard folders read from the XDG user directories.
#include "pcheckboxtwotexts.h"
#include "qprogressindicator.h"
#include "standardfolders.h"

#include "testtmp.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The indicator as painted on a transparent image, nothing of its background.
QImage painted(QProgressIndicator &indicator, int size)
{
    indicator.resize(size, size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    indicator.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

int opaquePixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    return count;
}

// How many columns the bar that points up covers halfway along its length (its
// neighbours at 30 degrees lie apart from it there).
int topBarWidth(const QImage &image)
{
    const int width = image.width();
    const int outer = int((width - 1) * 0.5);
    const int inner = int((width - 1) * 0.5 * 0.38);
    const QPoint centre = QRect(0, 0, width, width).center();
    const int y = centre.y() - outer + (outer - inner) / 2;
    auto opaque = [&](int x) { return x >= 0 && x < width && qAlpha(image.pixel(x, y)) > 128; };
    int left = centre.x();
    while (opaque(left - 1))
        --left;
    int right = centre.x();
    while (opaque(right))
        ++right;
    return right - left;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

}

class SetupWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void stoppedIndicatorPaintsOnlyWhenToStayDisplayed();
    void barsAreThickerOnSmallIndicators_data();
    void barsAreThickerOnSmallIndicators();
    void delayChangeKeepsTheAngle();
    void restartResetsTheAngleAndKeepsTheTimer();
    void folderRowKeepsItsHeightAndBoxWidth_data();
    void folderRowKeepsItsHeightAndBoxWidth();
    void folderRowSetsAttributesOnAllItsParts();
    void folderRowShortensALongPathInItsMiddle();
    void standardFoldersComeFromTheUserDirectories();
    void standardFoldersWithoutTheFileAreTheDefaultOnes();
};

// Would catch a stopped indicator that still draws its bars over the bottom bar.
void SetupWidgetsTest::stoppedIndicatorPaintsOnlyWhenToStayDisplayed()
{
    QProgressIndicator indicator;
    QCOMPARE(opaquePixels(painted(indicator, 40)), 0);
    indicator.setDisplayedWhenStopped(true);
    QVERIFY(indicator.isDisplayedWhenStopped());
    const QImage stopped = painted(indicator, 40);
    QVERIFY(opaquePixels(stopped) > 0);
    // The brightest bar points at the angle where it stopped: straight up at 0.
    const QRgb top = stopped.pixel(19, 6);
    const QRgb bottom = stopped.pixel(19, 32);
    QVERIFY2(qAlpha(top) > qAlpha(bottom), qPrintable(QStringLiteral("%1 %2").arg(qAlpha(top)).arg(qAlpha(bottom))));
}

void SetupWidgetsTest::barsAreThickerOnSmallIndicators_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("barWidth");
    // Length 10 at both sizes: 0.35 of it at 32 px and below, 0.23 above.
    QTest::newRow("32 px") << 32 << 3;
    QTest::newRow("33 px") << 33 << 2;
}

void SetupWidgetsTest::barsAreThickerOnSmallIndicators()
{
    QFETCH(int, size);
    QFETCH(int, barWidth);
    QProgressIndicator indicator;
    indicator.setDisplayedWhenStopped(true);
    QCOMPARE(topBarWidth(painted(indicator, size)), barWidth);
}

// Would catch a delay change that restarts the turn from the top, so the wizard's spinner
// jumps when its speed is set.
void SetupWidgetsTest::delayChangeKeepsTheAngle()
{
    QProgressIndicator indicator;
    indicator.setAnimationDelay(1000);
    QVERIFY(!indicator.isAnimated());
    QCOMPARE(indicator.animationDelay(), 1000);

    indicator.setAnimationDelay(5);
    indicator.startAnimation();
    QTRY_VERIFY(indicator.angle() != 0);
    indicator.setAnimationDelay(10000);
    const int angle = indicator.angle();
    QVERIFY(indicator.isAnimated());
    QCOMPARE(indicator.animationDelay(), 10000);
    QTest::qWait(50);
    QCOMPARE(indicator.angle(), angle);
    indicator.setAnimationDelay(5);
    QTRY_VERIFY(indicator.angle() != angle);
    QCOMPARE(indicator.angle() % QProgressIndicator::kStepDegrees, 0);
}

void SetupWidgetsTest::restartResetsTheAngleAndKeepsTheTimer()
{
    QProgressIndicator indicator;
    indicator.setAnimationDelay(5);
    indicator.startAnimation();
    QTRY_VERIFY(indicator.angle() != 0);
    indicator.setAnimationDelay(10000);
    indicator.startAnimation();
    QCOMPARE(indicator.angle(), 0);
    QVERIFY(indicator.isAnimated());
    // Still the slow timer: a second one at the old speed would turn it now.
    QTest::qWait(50);
    QCOMPARE(indicator.angle(), 0);
    indicator.stopAnimation();
    QVERIFY(!indicator.isAnimated());
}

void SetupWidgetsTest::folderRowKeepsItsHeightAndBoxWidth_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("rowWidth");
    QTest::newRow("short") << "Desktop" << 520;
    QTest::newRow("longer than the box") << "My Documents of a very long label that is cut" << 600;
}

// Would catch a row that grows with its label and pushes the paths out of line.
void SetupWidgetsTest::folderRowKeepsItsHeightAndBoxWidth()
{
    QFETCH(QString, label);
    QFETCH(int, rowWidth);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *row = new PCheckBoxTwoTexts(label, QStringLiteral("/home/user/Documents"));
    layout->addWidget(row);
    window.resize(rowWidth, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(row->height(), 27);
    QCOMPARE(row->checkBox()->width(), 120);
    QCOMPARE(row->checkBox()->text(), label);
    auto *path = row->findChild<QLabel *>(QStringLiteral("label"));
    QCOMPARE(path->text(), QStringLiteral("/home/user/Documents"));
    QCOMPARE(path->palette().color(QPalette::WindowText), QColor(144, 144, 144));
    QVERIFY(!row->checkBox()->isChecked());
    row->setChecked(true);
    QVERIFY(row->checkBox()->isChecked());
}

// Would catch a long path cut at the row's edge (the folder's own name lost), a path shortened
// though it fits, or one that stays short when the row grows again.
void SetupWidgetsTest::folderRowShortensALongPathInItsMiddle()
{
    const QString path = QStringLiteral("/home/user/a folder with a rather long name/and below it/Documents");
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *row = new PCheckBoxTwoTexts(QStringLiteral("My Documents"), path);
    layout->addWidget(row);
    auto *label = row->findChild<QLabel *>(QStringLiteral("label"));
    window.resize(560, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(label->text() != path);
    QVERIFY2(label->text().startsWith(QStringLiteral("/home")) && label->text().endsWith(QStringLiteral("/Documents"))
                 && label->text().contains(QChar(0x2026)),
             qPrintable(label->text()));
    QVERIFY(label->geometry().right() <= row->contentsRect().right());
    QVERIFY(label->sizeHint().width() <= label->width());
    QCOMPARE(row->toolTip(), path);

    // A wider box, as the wizard makes it for its widest label, leaves less room.
    const QString before = label->text();
    row->checkBox()->setFixedWidth(200);
    QTRY_VERIFY(label->text().size() < before.size());
    QVERIFY(label->geometry().right() <= row->contentsRect().right());

    window.resize(1200, 100);
    QTRY_COMPARE(label->text(), path);
    QVERIFY(row->toolTip().isEmpty());
}

void SetupWidgetsTest::folderRowSetsAttributesOnAllItsParts()
{
    PCheckBoxTwoTexts row(QStringLiteral("Desktop"), QStringLiteral("/home/user/Desktop"));
    row.setAttribute(Qt::WA_TranslucentBackground, true);
    QVERIFY(row.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(row.checkBox()->testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(row.findChild<QLabel *>(QStringLiteral("label"))->testAttribute(Qt::WA_TranslucentBackground));
}

// Would catch a folder read from the wrong entry, a key dropped when the desktop names no
// such folder, a path taken relative, or the home folder itself offered for backup.
void SetupWidgetsTest::standardFoldersComeFromTheUserDirectories()
{
    const QString config = testTempRoot() + QStringLiteral("/config with space");
    QVERIFY(writeFile(config + QStringLiteral("/user-dirs.dirs"),
                      "# written by xdg-user-dirs-update\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Skrivebord\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenter\"\n"
                      "XDG_MUSIC_DIR=\"/srv/shared music\"\n"
                      "XDG_PICTURES_DIR=\"$HOME/Bilder \\\"2024\\\"\"\n"
                      "XDG_VIDEOS_DIR=\"$HOME\"\n"
                      "XDG_DOWNLOAD_DIR=\"relative/not-allowed\"\n"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString home = QDir::homePath();
    const QHash<QString, QString> expected{
        {QStringLiteral("My Documents"), home + QStringLiteral("/Dokumenter")},
        {QStringLiteral("My Pictures"), home + QStringLiteral("/Bilder \"2024\"")},
        {QStringLiteral("My Music"), QStringLiteral("/srv/shared music")},
        {QStringLiteral("Desktop"), home + QStringLiteral("/Skrivebord")},
        {QStringLiteral("My Videos"), QString()},
        {QStringLiteral("Favorites"), QString()},
    };
    QCOMPARE(standardUserFolders(), expected);
    QVERIFY(extraDefaultFolders().isEmpty());

    // No entries at all: still the six labels, every path empty.
    QVERIFY(writeFile(config + QStringLiteral("/user-dirs.dirs"), "# nothing\n"));
    const QHash<QString, QString> folders = standardUserFolders();
    QCOMPARE(folders.keys().size(), 6);
    for (const QString &path : folders)
        QVERIFY(path.isEmpty());
    QVERIFY(extraDefaultFolders().isEmpty());
    qunsetenv("XDG_CONFIG_HOME");
}

// A session without xdg-user-dirs has no file; the folders are then those it would name.
void SetupWidgetsTest::standardFoldersWithoutTheFileAreTheDefaultOnes()
{
    const QString config = testTempRoot() + QStringLiteral("/no-user-dirs");
    QDir(config).removeRecursively();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString home = QDir::homePath();
    const QHash<QString, QString> folders = standardUserFolders();
    QCOMPARE(folders.value(QStringLiteral("My Documents")), home + QStringLiteral("/Documents"));
    QCOMPARE(folders.value(QStringLiteral("My Videos")), home + QStringLiteral("/Videos"));
    QCOMPARE(folders.value(QStringLiteral("Favorites")), QString());
    QCOMPARE(folders.size(), 6);
    qunsetenv("XDG_CONFIG_HOME");
}

QTEST_MAIN(SetupWidgetsTest)
#include "setupwidgets.moc"
