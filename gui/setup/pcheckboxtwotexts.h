// One row of the setup wizard's list of folders to back up: a check box with the folder's
// label and, beside it, the folder's path in grey. The row is 27 px high and the check box
// part 120 px wide whatever the texts, so a long label is cut. A path wider than the room
// left beside the box is shown shortened before its last name (the folder's own, kept whole
// while there is room for it), with the whole path as the row's tool tip. Owned by its parent
// widget.
#pragma once

#include <QWidget>

#include <memory>

class QCheckBox;

namespace Ui {
class PCheckBoxTwoTexts;
}

class PCheckBoxTwoTexts : public QWidget
{
    Q_OBJECT

public:
    PCheckBoxTwoTexts(const QString &checkBoxText, const QString &secondText, QWidget *parent = nullptr);
    ~PCheckBoxTwoTexts() override;

    void setChecked(bool checked);
    // The check box itself, for callers that put it into a button group.
    QCheckBox *checkBox() const;
    // Sets the attribute on the check box, the label and the row alike.
    void setAttribute(Qt::WidgetAttribute attribute, bool on = true);

protected:
    void resizeEvent(QResizeEvent *event) override;
    // A box made wider by its owner leaves the path less room.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The second text, shortened to the label's room.
    void fitSecondText();

    std::unique_ptr<Ui::PCheckBoxTwoTexts> m_ui;
    QString m_checkBoxText;
    QString m_secondText;
};
