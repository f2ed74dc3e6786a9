// One page button of the main window's strip: a label with a normal, a hover and a selected
// look. A click on a button that is not selected selects it and then emits mouseClicked();
// a click on the selected one does nothing, so a page is never switched twice. The group
// (PNMainWButtonManager) clears the others. Owned by the main window; GUI thread.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

class PNMainWButton : public QWidget
{
    Q_OBJECT

public:
    // The internal name stays as given; the visible text is set apart (setText).
    PNMainWButton(const QString &name, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    QString text() const;
    void setText(const QString &text);
    QLabel *label() const { return m_label; }
    bool isSelected() const { return m_selected; }
    // Marks the button as not selected, without a redraw (the group's part).
    void setSelected(bool selected) { m_selected = selected; }

public slots:
    // Selects the button and emits mouseClicked(), unless it is selected already.
    void select();
    // "over": the hover look unless selected; "selected": selects, with the selected look;
    // any other text: the normal look unless selected.
    void updateForState(const QString &state);

signals:
    void mouseClicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_name;
    QLabel *m_label = nullptr;
    bool m_selected = false;
};
