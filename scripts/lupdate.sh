#!/bin/sh
# Refreshes the program's catalogues, resources/lang/peltonest_<code>.ts, from the texts of
# app/ and gui/: texts new in the code are added untranslated, texts gone from it are dropped.
# Without line numbers and with sorted contexts, so that several people's changes merge.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
lupdate=/usr/lib/qt5/bin/lupdate
[ -x "$lupdate" ] || lupdate=lupdate
cd "$root"
exec "$lupdate" -silent -locations none -no-obsolete -extensions cpp,h,ui app gui -ts resources/lang/peltonest_*.ts
