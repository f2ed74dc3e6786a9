/*
 * Sets the version, then returns the service's exit code.
 */
#include "vssservicecontroller.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(PELTO_VSS_VERSION));
    return vssServiceMain(argc, argv);
}
