/*
 * Arranges items in rows with a single walk, doLayout(), used for both placing and measuring:
 * setGeometry() moves the items, heightForWidth() only asks for the height, so the two agree on
 * where rows break. Items keep the order in which they were added. The spacings are looked up on
 * each walk, from the stored value, then the parent, then the style.
 */
#include "flowlayout.h"

#include <QApplication>
#include <QWidget>

FlowLayout::FlowLayout(int margin, int horizontalSpacing, int verticalSpacing)
    : m_horizontalSpacing(horizontalSpacing), m_verticalSpacing(verticalSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout()
{
    // takeAt() unlists an item before it is deleted and answers null once the list is empty, which
    // ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int FlowLayout::count() const
{
    return m_items.size();
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::horizontalSpacing() const
{
    return m_horizontalSpacing >= 0 ? m_horizontalSpacing : smartSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int FlowLayout::verticalSpacing() const
{
    return m_verticalSpacing >= 0 ? m_verticalSpacing : smartSpacing(QStyle::PM_LayoutVerticalSpacing);
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // Only the width decides where rows break, so the height of the rectangle can be 0.
    return doLayout(QRect(0, 0, width, 0), true);
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    // The largest item in each direction, not the sum, since every item can have a row to itself.
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int FlowLayout::doLayout(const QRect &rect, bool measureOnly) const
{
    const QMargins margins = contentsMargins();
    const QRect effective = rect.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
    int x = effective.x();
    int y = effective.y();
    int lineHeight = 0;
    const int horizontal = horizontalSpacing();
    const int vertical = verticalSpacing();

    for (QLayoutItem *item : m_items) {
        int spaceX = horizontal;
        int spaceY = vertical;
        // Still -1 when neither a stored value nor the parent gave a spacing; the item's own style
        // then answers as for two push buttons.
        if (spaceX == -1 || spaceY == -1) {
            const QWidget *widget = item->widget();
            const QStyle *style = widget ? widget->style() : QApplication::style();
            if (spaceX == -1)
                spaceX = style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
            if (spaceY == -1)
                spaceY = style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Vertical);
        }
        const QSize hint = item->sizeHint();
        // With width 100, spacing 5 and items 40 wide, the first two start at 0 and 45. The third
        // would start at 90 and end at 130, so it wraps. The trailing spacing is not counted
        // against the edge.
        int nextX = x + hint.width() + spaceX;
        // Past the right edge (x + width), not its last pixel: an item that fits exactly stays.
        if (nextX - spaceX > effective.x() + effective.width() && lineHeight > 0) {
            x = effective.x();
            y = y + lineHeight + spaceY;
            nextX = x + hint.width() + spaceX;
            lineHeight = 0;
        }
        if (!measureOnly)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x = nextX;
        lineHeight = qMax(lineHeight, hint.height());
    }
    // y is in the parent's coordinates and already includes the top margin, so the start of the
    // rectangle is taken off and only the bottom margin added.
    return y + lineHeight - rect.y() + margins.bottom();
}

int FlowLayout::smartSpacing(QStyle::PixelMetric metric) const
{
    QObject *owner = parent();
    if (!owner)
        return -1;
    if (owner->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(owner);
        return widget->style()->pixelMetric(metric, nullptr, widget);
    }
    // The parent of a layout is either a widget or another layout, which makes the cast valid
    // here.
    return static_cast<QLayout *>(owner)->spacing();
}
