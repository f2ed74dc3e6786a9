// The entry field of the log-in page: a line edit that opens no edit menu, so nothing offers
// to copy the typed password out; the context menu event passes on to the parent.
#pragma once

#include <QLineEdit>

class QMenu;

class PSetupLineedit : public QLineEdit
{
    Q_OBJECT

public:
    explicit PSetupLineedit(QWidget *parent = nullptr);

signals:
    // Declared for the form's connections; nothing emits it.
    void showthisplease(QMenu *menu);

public slots:
    void contextMenuEvent(QContextMenuEvent *event) override;
};
