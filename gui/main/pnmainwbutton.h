// One page button of the main window's strip: a picture (a tool button) over a name bar (a
// label), each with a normal, a hover ("over") and a selected look. A click on a button that
// is not selected selects it and then emits mouseClicked(); a click on the selected one does
// nothing, so a page is never switched twice. The group (PNMainWButtonManager) clears the
// others. Made without parent (the strip's layout takes it); GUI thread.
#pragma once

#include <QString>
#include <QWidget>

class PNMainLabel;
class PNMainToolButton;
class QGridLayout;

class PNMainWButton : public QWidget
{
    Q_OBJECT

public:
    // The internal name picks the pictures and stays as given; the visible text is set apart
    // (setText).
    explicit PNMainWButton(const QString &name, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    QString text() const;
    void setText(const QString &text);
    PNMainLabel *label() const { return m_label; }
    PNMainToolButton *toolButton() const { return m_button; }
    bool isSelected() const { return m_selected; }
    // Marks the button as not selected, without a redraw (the group's part).
    void setSelected(bool selected) { m_selected = selected; }

public slots:
    // `updateForState` with a null text: the normal look unless selected.
    void forceMouseLeave();
    // Selects the button and emits mouseClicked(), unless it is selected already.
    void forceClickEvent();
    // ":/images/gui_button_<stem>", with "_<status>" after it unless the status is null.
    QString getIconForStatus(const QString &status) const;
    // "over": the hover look unless selected; "selected": selects, with the selected look;
    // any other text: the normal look unless selected.
    void updateForState(const QString &state);
    void clickedEvent();
    void mouseLeave();
    void mouseEnter();
    void prepareButton();
    void prepareLabel();

signals:
    void mouseClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_selected = false;
    QGridLayout *m_layout = nullptr;
    PNMainToolButton *m_button = nullptr;
    PNMainLabel *m_label = nullptr;
    QString m_name;
};
