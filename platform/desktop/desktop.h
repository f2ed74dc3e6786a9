// Opening web pages in the user's default browser. Any thread may ask; the page is opened
// on the GUI thread (the application object's), where the desktop's handler must run.
#pragma once

#include <QUrl>

namespace Platform {

// What opens a page; the system's hands it to QDesktopServices (xdg-open on Linux).
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // Called on the GUI thread.
    virtual bool open(const QUrl &url) = 0;
};

class Desktop
{
public:
    // Queues the opening of the page to the GUI thread. False when there is no
    // application object to run it on (nothing opens then).
    static bool openUrl(const QUrl &url);
    // GUI thread only: opens the page at once and answers whether the desktop's handler
    // took it (false off the GUI thread, where nothing opens).
    static bool openUrlNow(const QUrl &url);

    // Tests: puts `opener` in place (not owned); nullptr returns to the system's.
    static void setUrlOpener(UrlOpener *opener);
};

}
