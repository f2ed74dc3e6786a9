/*
 * Shows the upload errors of one folder and lets the user clear and retry them. Both exchanges are
 * queued calls to the PNDAO object, each answered by a signal that the window connects to before
 * it asks. gotErrorList() fills the lines and keeps the paths; the button sends those paths back,
 * and errorsReset() goes through them again to ask for scans before the window closes.
 */
#include "showerrorlistgui.h"
#include "ui_showerrorlistgui.h"

#include "pndao.h"

#include "guilog.h"
#include "plog.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QStringListModel>

showErrorListGui::showErrorListGui(const QString &folderName, qint64 mountpointId)
    : QWidget(nullptr)
    , ui(std::make_unique<Ui::showErrorListGui>())
    , folderName(folderName)
    , mountpointId(mountpointId)
{
    ui->setupUi(this);
    // Connected before the request leaves: the manager on its thread may answer before this
    // constructor returns.
    connect(PNDAO::instance(), &PNDAO::gotErrorList, this, &showErrorListGui::gotErrorList);
    if (!QMetaObject::invokeMethod(PNDAO::instance(), "requestErrorList", Qt::QueuedConnection,
                                   Q_ARG(qint64, mountpointId)))
        guiLog()->error(QStringLiteral("Could not ask for the errors of %1"), folderName);
}

// Defined here, where the Ui class is complete, as unique_ptr needs that to delete it.
showErrorListGui::~showErrorListGui() = default;

void showErrorListGui::gotErrorList(QList<QPair<Pn::UploadError, QString>> errors)
{
    // Only the first list is taken: a second one would append its paths to errorPaths on top of
    // those already there.
    disconnect(PNDAO::instance(), &PNDAO::gotErrorList, this, &showErrorListGui::gotErrorList);
    QStringList lines;
    lines.reserve(errors.size());
    errorPaths.reserve(errors.size());
    for (const auto &error : qAsConst(errors)) {
        errorPaths.append(error.second);
        lines.append(QStringLiteral("%1 :: %2").arg(uploadErrorName(error.first), error.second));
    }
    // setModel() does not take ownership, so the window has to keep the model alive.
    errorModel = std::make_unique<QStringListModel>(lines);
    ui->listView->setModel(errorModel.get());
    ui->label->setText(tr("Errors loaded..."));
}

void showErrorListGui::on_pushButton_clicked()
{
    // Pressing again before the answer adds no second connection; the request itself is sent
    // again.
    connect(PNDAO::instance(), &PNDAO::clearErrorResponse, this, &showErrorListGui::errorsReset,
            Qt::UniqueConnection);
    if (!QMetaObject::invokeMethod(PNDAO::instance(), "clearErrorRequest", Qt::QueuedConnection,
                                   Q_ARG(qint64, mountpointId), Q_ARG(QStringList, errorPaths)))
        guiLog()->error(QStringLiteral("Could not ask to clear the errors of %1"), folderName);
}

void showErrorListGui::errorsReset(qint64 id)
{
    // The manager answers every window that asked, whichever folder: another folder's answer
    // neither closes this window nor asks for scans.
    if (id != mountpointId)
        return;
    disconnect(PNDAO::instance(), &PNDAO::clearErrorResponse, this, &showErrorListGui::errorsReset);
    for (const QString &path : qAsConst(errorPaths)) {
        // A file that is gone by now has nothing left to upload and is skipped. For
        // "/home/docs/a.txt" the folder sent is "/home/docs".
        const QFileInfo file(path);
        if (!file.exists())
            continue;
        const QString folder = file.absolutePath();
        guiLog()->debug(QStringLiteral("Retrying %1"), folder);
        emit pathsToCheck(folder);
    }
    close();
    deleteLater();
}

void showErrorListGui::closeEvent(QCloseEvent *event)
{
    deleteLater();
    QWidget::closeEvent(event);
}

void showErrorListGui::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        // The status stays what it was, in the new language.
        if (errorModel)
            ui->label->setText(tr("Errors loaded..."));
    }
    QWidget::changeEvent(event);
}
