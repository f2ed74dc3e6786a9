/*
 * Passes the parent to QObject; the profile operations stay pure virtual.
 */
#include "whitelabel.h"

WhiteLabel::WhiteLabel(QObject *parent)
    : QObject(parent)
{
}

WhiteLabel::~WhiteLabel() = default;
