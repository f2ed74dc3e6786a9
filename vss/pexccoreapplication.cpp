/*
 * Puts a catch around all event delivery, so a std::exception from a handler ends here; exceptions
 * of other types pass through.
 */
#include "pexccoreapplication.h"

#include "logger.h"

#include <exception>

PExcCoreApplication::PExcCoreApplication(int &argc, char **argv) : QCoreApplication(argc, argv)
{
}

bool PExcCoreApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (const std::exception &exception) {
        Logger::log(Logger::Core, QStringLiteral("Exception : %1").arg(QString::fromLocal8Bit(exception.what())));
        emit socketInUse();
        // Reports the event as handled, although its handler was cut short.
        return true;
    }
}
