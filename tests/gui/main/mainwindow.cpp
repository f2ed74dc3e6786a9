// The main window on the offscreen platform: the figures of both transfer directions reach it
// from the table models it is given, each direction on its own side.
#include "pngui.h"

#include "pdownloadguimodel.h"
#include "puploadmodel.h"

#include <QtTest>

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void transferFiguresReachTheirSide();
};

// A window wired to only one of the models, or to both the same way, would leave one display
// still or show uploads as downloads.
void MainWindowTest::transferFiguresReachTheirSide()
{
    PDownload::PDownloadGuiModel downloads;
    PUpload::PUploadModel uploads;
    pnGui window(nullptr, &downloads, &uploads);
    const pnGui::TransferProgress none;

    downloads.queueChanged(1, 100, 3, 300);
    QCOMPARE(window.downloadProgress(), (pnGui::TransferProgress{1, 100, 3, 300, 0}));
    QCOMPARE(window.uploadProgress(), none);

    // The queue's totals plus a precommitted batch, as the table reports them.
    downloads.queueComitted(2, 200);
    QCOMPARE(window.downloadProgress(), (pnGui::TransferProgress{1, 100, 5, 500, 0}));

    uploads.QueueState(2, 4, 200, 400);
    QCOMPARE(window.uploadProgress(), (pnGui::TransferProgress{2, 200, 4, 400, 0}));
    QCOMPARE(window.downloadProgress(), (pnGui::TransferProgress{1, 100, 5, 500, 0}));

    // The controller hands over no model when a component failed to start.
    pnGui bare(nullptr, nullptr, nullptr);
    QCOMPARE(bare.downloadProgress(), none);
}

QTEST_MAIN(MainWindowTest)
#include "mainwindow.moc"
