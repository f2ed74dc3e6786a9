// The About window: product name, running version, copyright, the terms-of-use link, and a
// button that asks the process-wide client updater for a newer version and installs it.
// The window only starts the updater and shows its answers and its download progress.
//
// Made once without parent by the controller and kept until the process ends; closing and
// Ctrl+W only hide it. GUI thread only.
#pragma once

#include "updatestate.h"

#include <QDialog>
#include <QMetaObject>
#include <QPointer>

#include <memory>

class PNVersion;

namespace Pelto {
class ClientUpdater;
}
namespace Ui {
class pnaboutWindow;
}

class PNAboutWindow : public QDialog
{
    Q_OBJECT

public:
    explicit PNAboutWindow(QWidget *parent = nullptr);
    ~PNAboutWindow() override;

    Ui::pnaboutWindow *form() const { return m_ui.get(); }
    Pelto::UpdateState updateState() const { return m_updateState; }

public slots:
    void noNewVersion();
    void updateCheckCompleted(Pelto::UpdateState state);
    void on_pushButton_clicked();
    void updateprogress(qint64 received, qint64 total);

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateFailed(const QString &reason);
    void useUpdater(Pelto::ClientUpdater *updater);
    void setFixedTexts();
    void fitButton();

    std::unique_ptr<Ui::pnaboutWindow> m_ui;
    Pelto::UpdateState m_updateState;
    // Not owned: the updater may go before the window does.
    QPointer<Pelto::ClientUpdater> m_updater;
    std::unique_ptr<PNVersion> m_runningVersion;
    // Exists only from a click on "Check for updates" until its answer.
    QMetaObject::Connection m_checkConnection;
};
