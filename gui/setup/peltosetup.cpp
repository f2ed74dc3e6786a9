#include "peltosetup.h"

PeltoSetup::PeltoSetup(QWidget *parent)
    : QWidget(parent)
{
}

void PeltoSetup::startSetup()
{
    m_prepared = true;
}
