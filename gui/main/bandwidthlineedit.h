// A rate limit of the Bandwidth tab as a clickable text ("Unlimited" or a speed such as
// 512 KB/s) that turns into a small entry field when clicked. The field offers the two units
// for the number being typed and accepts only what the pattern allows (up to three digits,
// a separator and two decimals, then a unit); Return commits the rate (setBytes), leaving the
// field keeps the old one. The main window places one for uploads and one for downloads.
//
// Owns its form, completer, validator and model (none of them has a parent). GUI thread.
#pragma once

#include <QWidget>

#include <memory>

class QCompleter;
class QRegExpValidator;
class bwcompletermodel;
namespace Ui {
class BandwidthLineEdit;
}

class BandwidthLineEdit : public QWidget
{
    Q_OBJECT

public:
    explicit BandwidthLineEdit(QWidget *parent = nullptr);
    ~BandwidthLineEdit() override;

    // Bytes per second shown; 0 or less is unlimited. Back to showing the rate.
    void setRate(qint64 bytesPerSecond);
    qint64 rate() const { return m_rate; }
    bwcompletermodel *model() const { return m_model.get(); }
    QCompleter *completer() const { return m_completer.get(); }
    bool isEditing() const;

signals:
    void setBytes(qint64 bytesPerSecond);

public slots:
    // True: the empty entry field, focused; false: the rate as text.
    void toggleEdit(bool on);
    // Back to the rate, unchanged; a click on the entry itself is not leaving it.
    void lostFocus();
    void regexpChanged(const QString &pattern);
    void on_inputNewRateLineEdit_returnPressed();
    void on_pushButton_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString rateText() const;

    std::unique_ptr<Ui::BandwidthLineEdit> m_ui;
    std::unique_ptr<QCompleter> m_completer;
    std::unique_ptr<QRegExpValidator> m_validator;
    std::unique_ptr<bwcompletermodel> m_model;
    qint64 m_rate = 0;
};
