// A layout that places its items left to right at their size hints and wraps them into a new
// row where the next one would pass the right edge; an item wider than the room stays alone
// on its row at its full width, and the first item never wraps. The weekday boxes of the
// schedule tab and the Restore page's breadcrumb strip. Owns its items; GUI thread.
#pragma once

#include <QLayout>
#include <QList>
#include <QStyle>

class FlowLayout : public QLayout
{
public:
    // Contents margins of `margin` on every side (-1: the style's); a spacing of -1 is asked of
    // the parent widget's style (or the parent layout) when the items are placed.
    explicit FlowLayout(int margin = -1, int horizontalSpacing = -1, int verticalSpacing = -1);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    // The spacings in force: the stored one, else the parent's; -1 when neither has one.
    int horizontalSpacing() const;
    int verticalSpacing() const;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    // Places the items in `rect` (or only measures) and answers the height they take.
    int doLayout(const QRect &rect, bool measureOnly) const;
    int smartSpacing(QStyle::PixelMetric metric) const;

    QList<QLayoutItem *> m_items;
    int m_horizontalSpacing;
    int m_verticalSpacing;
};
