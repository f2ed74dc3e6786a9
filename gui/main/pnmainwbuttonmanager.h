// Keeps the main window's page buttons exclusive: when one reports its click, every other
// one is cleared and drawn in its normal look. The clicked button has selected itself before
// it reports, and a selected one does not report again, so exactly one stays selected.
// Owned by the main window; GUI thread. It does not own the buttons.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class PNMainWButton;

class PNMainWButtonManager : public QObject
{
    Q_OBJECT

public:
    explicit PNMainWButtonManager(QObject *parent = nullptr);

    QList<PNMainWButton *> buttons() const;

public slots:
    // Appends the button and connects its mouseClicked() to mouseClicked().
    void addButton(PNMainWButton *button);
    void mouseClicked();

private:
    QList<QPointer<PNMainWButton>> m_buttons;
};
