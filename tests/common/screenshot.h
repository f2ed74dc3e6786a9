// Pictures of windows for people to look at: a test saves each window state it drives as
// <build>/screenshots/<test>/<scene>.png (test: the CTest name, else the program's name).
// Link pelto_screenshot (pelto_test's SCREENSHOTS option does, and runs the test a second
// time at QT_SCALE_FACTOR=2 as <test>_scale2).
#pragma once

#include <QString>

class QWidget;

// Waits until the widget is shown and its size has stayed the same for a few frames, saves
// its picture, reads the file back and checks it. False, with a warning saying why, when the
// widget was not shown within the time-out, the file could not be written or read, or the
// picture is of one colour (nothing drawn): use it in QVERIFY.
bool saveScreenshot(QWidget *widget, const QString &scene, int timeoutMs = 5000);

// The folder the pictures of this test go to.
QString screenshotFolder();
