// Figures of the two sync indexes the listing feeds and the retry tick walks: 10,000
// illegal names added to the selective index one by one, and ticks of the blocked index over
// 10,000 blocked downloads. Prints plain lines to `out`; needs a running application object.
#pragma once

#include <QTextStream>

void runIndexBench(QTextStream &out);
