// The first-run setup wizard. Here only what the setup component uses of it.
#pragma once

#include <QWidget>

class PeltoSetup : public QWidget
{
    Q_OBJECT

public:
    explicit PeltoSetup(QWidget *parent = nullptr);

    bool isPrepared() const { return m_prepared; }

public slots:
    // Prepares the pages and texts before the wizard is shown.
    void startSetup();

signals:
    void completedSetup(int result);
    void UpgradeAccountClicked();

private:
    bool m_prepared = false;
};
