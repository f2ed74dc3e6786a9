/*
 * Sends a quit request to the installed handler, or to QCoreApplication::quit() while none is set.
 */
#include "quitrequest.h"

#include <QCoreApplication>

namespace Pelto {

namespace {

std::function<void()> &quitHandler()
{
    static std::function<void()> handler;
    return handler;
}

}

void setQuitHandler(std::function<void()> handler)
{
    quitHandler() = std::move(handler);
}

void requestQuit()
{
    if (quitHandler())
        quitHandler()();
    else
        QCoreApplication::quit();
}

}
