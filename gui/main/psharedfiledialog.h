// The public address of a remote file the user shares, laid over the main window: once shown
// it asks for the file to be shared (shareFile(path, true), from the event loop), reads
// "Loading url..." until the opener passes the service's answer on (gotShareInformation),
// then shows the address as a link with a button that copies it, or the failure text.
//
//   constructor -> [event loop] shareFile(path, true) -> "Loading url..."
//   gotShareInformation: failed or an id we refuse -> failure text
//                        otherwise -> https://<home host>/p/<user>/<id>, "Copy url" shown
//   Close: closedByUser();  callShare(false): shareFile(path, false), then closedByUser()
//
// A child widget of the main window on the GUI thread; the share request is the opener's, and
// the opener deletes the dialog after closedByUser().
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class PSharedFileDialog;
}

class PSharedFileDialog : public QWidget
{
    Q_OBJECT

public:
    // `name` and `path` of the tree item; width and height are the main window's, which the
    // dialog covers.
    PSharedFileDialog(const QString &name, const QString &path, int width, int height, QWidget *parent = nullptr);
    ~PSharedFileDialog() override;

    QString itemName() const { return m_itemName; }
    QString itemPath() const { return m_itemPath; }
    // The public address without its scheme; empty until a valid answer arrived.
    QString shareUrl() const { return m_shareUrl; }

    // Whether the service's public id may stand in the address: letters, digits, "_" and "-".
    static bool isSafePublicId(const QString &publicId);

public slots:
    void delayedStart();
    void callShare(bool on);
    void on_closeButton_clicked();
    void on_copyButton_clicked();
    // The answer to the share request; `path` and `shared` are not used.
    void gotShareInformation(const QString &path, const QString &publicId, bool shared, bool failed);

signals:
    void shareFile(const QString &path, bool share);
    void closedByUser();

private:
    void showFailure();

    std::unique_ptr<Ui::PSharedFileDialog> ui;
    QString m_itemName;
    QString m_itemPath;
    QString m_shareUrl;
};
