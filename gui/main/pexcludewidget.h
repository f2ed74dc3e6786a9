// The exclusion dialog: a top-level window showing the local file system as a tree with a
// check box before every folder below the drive level. Ticking a folder excludes it (and all
// below it) from backup at once, in the process-wide set PExcludeList; the dialog collects the
// paths excluded and included since it opened or since the last apply, and shows its apply bar
// while any are pending. Apply hands the whole set to the backup database; Cancel undoes the
// pending changes. Folders are opened by a double click; "Up one level" climbs towards the
// drives, and its bar goes for good once the drive level is reached.
//
// Made without parent on the GUI thread with the folder to show and the backup-folder rows of
// the database; it releases itself when closed. Changes neither applied nor cancelled stay in
// the set and go with its next commit.
#pragma once

#include "pnmpl.h"

#include <QList>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class PFileSystemModel;
class PFileSystemProxyModel;
namespace Ui {
class PExcludeWidget;
}

class PExcludeWidget : public QWidget
{
    Q_OBJECT

public:
    PExcludeWidget(const QString &path, const QList<PNMPL> &mountpoints, QWidget *parent = nullptr);
    ~PExcludeWidget() override;

    // Paths excluded and included again since the dialog opened or was last applied.
    QStringList addedPaths() const { return added; }
    QStringList removedPaths() const { return removed; }
    PFileSystemModel *fileSystemModel() const { return model; }
    PFileSystemProxyModel *proxyModel() const { return proxy; }

public slots:
    void doubleClicked(const QModelIndex &index);
    void updateCurrentPath(const QModelIndex &index);
    void on_levelUpButton_clicked();
    void on_CancelButton_clicked();
    void on_applyButton_clicked();
    void addedExclude(const QString &path);
    void removedExclude(const QString &path);
    void showOrHideBottomBar();

signals:
    void closedByUser();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void retranslate();
    void showSelectedPath(const QModelIndex &index);
    void fixColumnWidths();

    std::unique_ptr<Ui::PExcludeWidget> ui;
    PFileSystemModel *model = nullptr;
    PFileSystemProxyModel *proxy = nullptr;
    QStringList added;
    QStringList removed;
};
