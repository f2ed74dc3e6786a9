/*
 * Gives the proxy a newly created Fusion style as its base, which QProxyStyle then owns.
 */
#include "fixbuttonstyle.h"

#include <QStyleFactory>

fixButtonStyle::fixButtonStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}
