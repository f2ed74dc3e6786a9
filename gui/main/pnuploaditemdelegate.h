// Paints the upload table's rows: every row has a progress bar in its Progress column, drawn
// over the standard cell where the row is not checksumming or uploading. Made by the main
// window without parent; it keeps the model it reads (not owned) and owns nothing. GUI thread.
#pragma once

#include <QStyledItemDelegate>

class QTableView;
namespace PUpload {
class PUploadModel;
}

class pnUploadItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The view and the window are not used: the delegate has no parent.
    pnUploadItemDelegate(QTableView *view = nullptr, QWidget *window = nullptr);
    ~pnUploadItemDelegate() override;

    void setModel(PUpload::PUploadModel *model) { m_model = model; }
    PUpload::PUploadModel *model() const { return m_model; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    PUpload::PUploadModel *m_model = nullptr;
};
