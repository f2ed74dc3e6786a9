// The upload errors of one backup folder, one line per file ("<kind> :: <path>"), with Retry.
// The list comes from the upload queue manager through the backup database's relay signals;
// Retry clears those errors there and, once the manager confirms, asks for every folder that
// still holds one of the files to be scanned again (pathsToCheck, once per file), then closes.
//
//   construction ── requestErrorList(id) ──▶ upload queue manager ── gotErrorList ──▶ lines
//   Retry ── clearErrorRequest(id, paths) ──▶ manager ── clearErrorResponse(id) ──▶ pathsToCheck
//
// A top-level window made without parent on the GUI thread; its requests are queued to the
// database object's thread. It deletes itself once closed. A folder the manager does not know
// is answered with nothing: the window stays at its loading text until the user closes it.
#pragma once

#include "uploaderrorkind.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QStringListModel;
namespace Ui {
class showErrorListGui;
}

class showErrorListGui : public QWidget
{
    Q_OBJECT

public:
    showErrorListGui(const QString &folderName, qint64 mountpointId);
    ~showErrorListGui() override;

    qint64 mountpointIdentifier() const { return mountpointId; }
    QString folder() const { return folderName; }

public slots:
    // Retry.
    void on_pushButton_clicked();
    // The first list after the request: the folder's errors, kind and file path each.
    void gotErrorList(QList<QPair<Pn::UploadError, QString>> errors);
    // The manager cleared the errors of a folder; only the answer for this window's folder
    // counts.
    void errorsReset(qint64 id);

signals:
    // A folder to scan again: the one that holds a file whose error was cleared.
    void pathsToCheck(const QString &folder);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    std::unique_ptr<Ui::showErrorListGui> ui;
    std::unique_ptr<QStringListModel> errorModel;
    QStringList errorPaths;
    QString folderName;
    qint64 mountpointId;
};
