#include "pfullscreenimageviewer.h"

#include "treeitem.h"
#include "treemodel.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

PFullScreenImageViewer::PFullScreenImageViewer(const QModelIndex &index, treeModel *model, treeItem *node,
                                               QWidget *parent)
    : QWidget(parent)
    , m_index(index)
    , m_label(new QLabel(this))
{
    Q_UNUSED(model)
    setObjectName(QStringLiteral("PFullScreenImageViewer"));
    m_label->setObjectName(QStringLiteral("iconLabel"));
    m_label->setAlignment(Qt::AlignCenter);
    if (node)
        m_label->setText(node->name());
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
}

void PFullScreenImageViewer::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    emit closedByUser();
}

void PFullScreenImageViewer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
