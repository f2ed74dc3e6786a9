// The screenshot helper: a drawn widget is saved at its size in device pixels under the
// test's folder; a widget of one colour, or one never shown, is refused.
#include "screenshot.h"

#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

class ScreenshotTest : public QObject
{
    Q_OBJECT

private slots:
    void savesTheWidgetAsDrawn();
    void refusesABlankWidget();
    void refusesAWidgetNeverShown();
};

// Would catch a picture taken before the layout settled, at the wrong scale, or elsewhere
// than the folder named after the test.
void ScreenshotTest::savesTheWidgetAsDrawn()
{
    QLabel label(QStringLiteral("Some text to see"));
    label.setMargin(8);
    label.show();
    label.resize(220, 60);
    QVERIFY(saveScreenshot(&label, QStringLiteral("label")));

    const QString test = qEnvironmentVariable("PELTO_TEST_NAME", QCoreApplication::applicationName());
    QCOMPARE(QFileInfo(screenshotFolder()).fileName(), test);
    const QImage saved(screenshotFolder() + QStringLiteral("/label.png"));
    QCOMPARE(saved.size(), QSize(220, 60) * label.devicePixelRatioF());
    QCOMPARE(label.devicePixelRatioF(), qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble());
}

void ScreenshotTest::refusesABlankWidget()
{
    QWidget blank;
    QPalette palette = blank.palette();
    palette.setColor(QPalette::Window, Qt::white);
    blank.setPalette(palette);
    blank.setAutoFillBackground(true);
    blank.resize(120, 80);
    blank.show();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^screenshot blank: .*blank\\.png is of one colour$")));
    QVERIFY(!saveScreenshot(&blank, QStringLiteral("blank")));
}

void ScreenshotTest::refusesAWidgetNeverShown()
{
    QLabel hidden(QStringLiteral("Not shown"));
    QTest::ignoreMessage(QtWarningMsg, "screenshot hidden: the widget was not shown within 100 ms");
    QVERIFY(!saveScreenshot(&hidden, QStringLiteral("hidden"), 100));
    QVERIFY(!QFile::exists(screenshotFolder() + QStringLiteral("/hidden.png")));
}

QTEST_MAIN(ScreenshotTest)
#include "screenshot.moc"
