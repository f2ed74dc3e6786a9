// The process-wide image of the context menu's entry: bitmap 102 of the library's
// resources (16 by 16 pixels, 24 bits per pixel), loaded once by the first CreateInstance
// (also when threads race) and kept until the process ends.
#pragma once

#include "pmenu.h"

#include <QByteArray>

namespace PMenuBitmap {
// Loads the bitmap if it is not loaded yet; false when the resource cannot be read.
bool load();
// The loaded bitmap; null before load().
HBITMAP handle();
// A 16x16 or other bottom-up 24-bit BMP file read into a bitmap; null when it is not one.
HBITMAP fromBmp(const QByteArray &bytes);
}
