// The small widgets of the main window's form: where the wrapping layout places its items
// (one table of geometries), the spacings it asks of the style, its item list; the hover
// panel's cursor and click; the wheel over the combo box and the slider inside a scroll area.
#include "flowlayout.h"
#include "mouseoverwidget.h"
#include "pcombobox.h"
#include "pslider.h"

#include <QApplication>
#include <QProxyStyle>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QtTest>

#include <memory>

namespace {

// An item of a fixed size hint.
class Box : public QWidget
{
public:
    explicit Box(const QSize &size) : m_size(size) {}
    QSize sizeHint() const override { return m_size; }
    QSize minimumSizeHint() const override { return m_size; }

private:
    QSize m_size;
};

// A style with known layout spacings: `metric` for the layout's own spacing (-1: none), and
// `between` between two push buttons.
class SpacingStyle : public QProxyStyle
{
public:
    SpacingStyle(int horizontal, int vertical, int betweenHorizontal, int betweenVertical)
        : QProxyStyle(QStringLiteral("Fusion")), m_h(horizontal), m_v(vertical), m_bh(betweenHorizontal),
          m_bv(betweenVertical)
    {
    }
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_LayoutHorizontalSpacing)
            return m_h;
        if (metric == PM_LayoutVerticalSpacing)
            return m_v;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int layoutSpacing(QSizePolicy::ControlType, QSizePolicy::ControlType, Qt::Orientation orientation,
                      const QStyleOption *, const QWidget *) const override
    {
        return orientation == Qt::Horizontal ? m_bh : m_bv;
    }

private:
    int m_h, m_v, m_bh, m_bv;
};

using Sizes = QList<QSize>;

// "x,y wxh" of each item, blank-separated.
QString geometries(const FlowLayout &layout)
{
    QStringList out;
    for (int i = 0; i < layout.count(); ++i) {
        const QRect r = layout.itemAt(i)->geometry();
        out << QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    return out.join(QLatin1Char(' '));
}

QWheelEvent wheelDown(QWidget *over)
{
    const QPointF at(over->width() / 2.0, over->height() / 2.0);
    return QWheelEvent(at, over->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
}

}

Q_DECLARE_METATYPE(Sizes)

class SmallWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void flowPlacesItemsInRows_data();
    void flowPlacesItemsInRows();
    void flowAsksTheStyleForMissingSpacings();
    void flowItemListAndSizes();
    void hoverPanelShowsTheHandAndClicksOnRelease();
    void wheelOverTheFormsWidgetsScrollsThePage_data();
    void wheelOverTheFormsWidgetsScrollsThePage();
};

void SmallWidgetsTest::flowPlacesItemsInRows_data()
{
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("spacingX");
    QTest::addColumn<int>("spacingY");
    QTest::addColumn<int>("width");
    QTest::addColumn<Sizes>("items");
    QTest::addColumn<QString>("placed");
    QTest::addColumn<int>("height");

    const Sizes three{{100, 20}, {100, 20}, {100, 20}};
    QTest::newRow("one row") << 0 << 5 << 5 << 320 << three << "0,0 100x20 105,0 100x20 210,0 100x20" << 20;
    // Would catch an item that fits to the last pixel sent to the next row.
    QTest::newRow("an exact fit stays on its row") << 0 << 0 << 0 << 300 << three
                                                   << "0,0 100x20 100,0 100x20 200,0 100x20" << 20;
    QTest::newRow("wraps with the vertical spacing") << 0 << 5 << 7 << 250 << three
                                                     << "0,0 100x20 105,0 100x20 0,27 100x20" << 47;
    // Would catch a wide item shrunk to the room, or squeezed beside another.
    QTest::newRow("a wide item alone on its row") << 0 << 0 << 0 << 200 << Sizes{{50, 20}, {400, 20}, {50, 20}}
                                                  << "0,0 50x20 0,20 400x20 0,40 50x20" << 60;
    // Would catch the first item moved to a row of its own below an empty one.
    QTest::newRow("the first item never wraps") << 0 << 0 << 0 << 100 << Sizes{{300, 30}, {50, 20}}
                                                << "0,0 300x30 0,30 50x20" << 50;
    QTest::newRow("margins and the tallest item") << 10 << 5 << 5 << 200 << Sizes{{80, 20}, {80, 30}, {80, 20}}
                                                  << "10,10 80x20 95,10 80x30 10,45 80x20" << 75;
    QTest::newRow("no items") << 4 << 5 << 5 << 200 << Sizes{} << "" << 8;
}

// Faults caught: rows broken one item early or late, the row height of the last item instead
// of the tallest, the margins forgotten on one side, a height for width that differs from the
// height the items take.
void SmallWidgetsTest::flowPlacesItemsInRows()
{
    QFETCH(int, margin);
    QFETCH(int, spacingX);
    QFETCH(int, spacingY);
    QFETCH(int, width);
    QFETCH(Sizes, items);
    QFETCH(QString, placed);
    QFETCH(int, height);

    QWidget container;
    auto *layout = new FlowLayout(margin, spacingX, spacingY);
    container.setLayout(layout);
    for (const QSize &size : items)
        layout->addWidget(new Box(size));
    layout->setGeometry(QRect(0, 0, width, 1000));
    QCOMPARE(geometries(*layout), placed);
    QVERIFY(layout->hasHeightForWidth());
    QCOMPARE(layout->heightForWidth(width), height);
    QCOMPARE(layout->expandingDirections(), Qt::Orientations());
}

// Faults caught: a -1 spacing used as a distance (items overlapping by a pixel), the style of
// the wrong widget, a nested layout's spacing ignored.
void SmallWidgetsTest::flowAsksTheStyleForMissingSpacings()
{
    SpacingStyle metrics(9, 4, 1, 1);
    QWidget styled;
    styled.setStyle(&metrics);
    auto *fromMetrics = new FlowLayout(0, -1, -1);
    styled.setLayout(fromMetrics);
    QCOMPARE(fromMetrics->horizontalSpacing(), 9);
    QCOMPARE(fromMetrics->verticalSpacing(), 4);
    fromMetrics->addWidget(new Box({60, 10}));
    fromMetrics->addWidget(new Box({60, 10}));
    fromMetrics->setGeometry(QRect(0, 0, 100, 100));
    QCOMPARE(geometries(*fromMetrics), QStringLiteral("0,0 60x10 0,14 60x10"));

    // Without metrics, the items' own style gives the spacing between two buttons.
    SpacingStyle between(-1, -1, 6, 3);
    QWidget plain;
    plain.setStyle(&between);
    auto *fromItems = new FlowLayout(0, -1, -1);
    plain.setLayout(fromItems);
    QCOMPARE(fromItems->horizontalSpacing(), -1);
    for (int i = 0; i < 3; ++i) {
        auto *box = new Box({40, 10});
        fromItems->addWidget(box);
        box->setStyle(&between);
    }
    fromItems->setGeometry(QRect(0, 0, 90, 100));
    QCOMPARE(geometries(*fromItems), QStringLiteral("0,0 40x10 46,0 40x10 0,13 40x10"));

    // Inside another layout: that layout's spacing.
    QWidget outer;
    auto *column = new QVBoxLayout(&outer);
    column->setSpacing(11);
    auto *nested = new FlowLayout(0, -1, -1);
    column->addLayout(nested);
    QCOMPARE(nested->horizontalSpacing(), 11);
    QCOMPARE(nested->verticalSpacing(), 11);

    FlowLayout alone(0, -1, -1);
    QCOMPARE(alone.horizontalSpacing(), -1);
}

// Faults caught: an index out of range answered with an item (or a crash), the size hint
// taken from one item only.
void SmallWidgetsTest::flowItemListAndSizes()
{
    QWidget container;
    auto *layout = new FlowLayout(3, 2, 2);
    container.setLayout(layout);
    layout->addWidget(new Box({50, 40}));
    layout->addWidget(new Box({70, 10}));
    QCOMPARE(layout->count(), 2);
    QVERIFY(!layout->itemAt(-1));
    QVERIFY(!layout->itemAt(2));
    QVERIFY(!layout->takeAt(2));
    QVERIFY(!layout->takeAt(-1));
    QCOMPARE(layout->count(), 2);
    QCOMPARE(layout->minimumSize(), QSize(76, 46));
    QCOMPARE(layout->sizeHint(), layout->minimumSize());
    std::unique_ptr<QLayoutItem> taken(layout->takeAt(0));
    QVERIFY(taken);
    QCOMPARE(taken->sizeHint(), QSize(50, 40));
    QCOMPARE(layout->count(), 1);
    delete taken->widget();
}

// Faults caught: a cursor left as the hand after the mouse left, a click on the press (so a
// press that is taken back elsewhere still opens the transfers).
void SmallWidgetsTest::hoverPanelShowsTheHandAndClicksOnRelease()
{
    mouseoverWidget panel;
    panel.resize(200, 30);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy clicked(&panel, &mouseoverWidget::mouseClicked);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&panel, &enter);
    QCOMPARE(panel.cursor().shape(), Qt::PointingHandCursor);
    QTest::mousePress(&panel, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    QCOMPARE(clicked.count(), 0);
    QTest::mouseRelease(&panel, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    QCOMPARE(clicked.count(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&panel, &leave);
    QCOMPARE(panel.cursor().shape(), Qt::ArrowCursor);
}

void SmallWidgetsTest::wheelOverTheFormsWidgetsScrollsThePage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("leavesTheWheel");
    QTest::newRow("pSlider") << "pSlider" << true;
    QTest::newRow("pComboBox") << "pComboBox" << true;
    // The fixture's check: a plain slider takes the same wheel for itself.
    QTest::newRow("QSlider") << "QSlider" << false;
}

// Fault caught: a rate or a thread count changed by scrolling the settings page.
void SmallWidgetsTest::wheelOverTheFormsWidgetsScrollsThePage()
{
    QFETCH(QString, kind);
    QFETCH(bool, leavesTheWheel);
    QScrollArea page;
    page.resize(240, 120);
    auto *content = new QWidget;
    content->setMinimumSize(200, 1000);
    auto *column = new QVBoxLayout(content);
    QWidget *target = nullptr;
    std::function<int()> value;
    if (kind == QLatin1String("pComboBox")) {
        auto *box = new pComboBox;
        box->addItems({"1", "2", "3", "4"});
        box->setCurrentIndex(1);
        value = [box] { return box->currentIndex(); };
        target = box;
    } else {
        QSlider *slider = kind == QLatin1String("pSlider") ? new pSlider(Qt::Horizontal) : new QSlider(Qt::Horizontal);
        slider->setRange(0, 100);
        slider->setValue(50);
        value = [slider] { return slider->value(); };
        target = slider;
    }
    column->addWidget(target);
    column->addStretch();
    page.setWidget(content);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const int before = value();
    QCOMPARE(page.verticalScrollBar()->value(), 0);

    // As from the window system: Qt passes an unaccepted wheel on to the parents only then
    // (sendEvent would mark it as the program's own).
    QWheelEvent wheel = wheelDown(target);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(target, &wheel);
    QCOMPARE(value() == before, leavesTheWheel);
    QCOMPARE(page.verticalScrollBar()->value() > 0, leavesTheWheel);
}

QTEST_MAIN(SmallWidgetsTest)
#include "smallwidgets.moc"
