// The label that acts as a button: which releases are clicks, where (on the screen) the
// context menu is asked for, and double clicks.
#include "plabelbutton.h"

#include <QSignalSpy>
#include <QtTest>

class LabelButtonTest : public QObject
{
    Q_OBJECT

private slots:
    void releasesOverTheLabel_data();
    void releasesOverTheLabel();
    void doubleClickIsToldApart();
};

void LabelButtonTest::releasesOverTheLabel_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("menus");
    QTest::newRow("left") << int(Qt::LeftButton) << QPoint(10, 5) << 1 << 0;
    QTest::newRow("middle") << int(Qt::MiddleButton) << QPoint(10, 5) << 1 << 0;
    // Would catch a right click that also toggles the terms box next to it.
    QTest::newRow("right") << int(Qt::RightButton) << QPoint(12, 7) << 0 << 1;
    QTest::newRow("left, let go outside") << int(Qt::LeftButton) << QPoint(500, 5) << 0 << 0;
}

void LabelButtonTest::releasesOverTheLabel()
{
    QFETCH(int, button);
    QFETCH(QPoint, at);
    QFETCH(int, clicks);
    QFETCH(int, menus);
    PLabelButton label;
    label.setText(QStringLiteral("I accept the"));
    label.resize(120, 20);
    label.move(200, 150);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QSignalSpy clicked(&label, &PLabelButton::clicked);
    QSignalSpy menu(&label, &QWidget::customContextMenuRequested);
    QTest::mousePress(&label, Qt::MouseButton(button), Qt::NoModifier, QPoint(10, 5));
    QTest::mouseRelease(&label, Qt::MouseButton(button), Qt::NoModifier, at);
    QCOMPARE(clicked.size(), clicks);
    QCOMPARE(menu.size(), menus);
    // The menu opens where the pointer is on the screen, not at the label's own coordinates.
    if (menus)
        QCOMPARE(menu.first().first().toPoint(), label.mapToGlobal(at));
}

void LabelButtonTest::doubleClickIsToldApart()
{
    PLabelButton label;
    label.resize(120, 20);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QSignalSpy doubled(&label, &PLabelButton::doubleClicked);
    QTest::mouseDClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    QCOMPARE(doubled.size(), 1);
}

QTEST_MAIN(LabelButtonTest)
#include "labelbutton.moc"
