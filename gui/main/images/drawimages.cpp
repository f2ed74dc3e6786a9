// Draws the images of this folder: the mime icons at 16, 32 and 128 pixels, the fixed nodes'
// icons of the remote browser, the device pictures and the download wizard's 24-pixel marks and the backup-folder
// list's folder (32 pixels, and 64 for twice the scale); the main window's page strip and its logo. They are the program's own; run it
// after changing a drawing and commit the pictures it writes:
//
//   cmake --build build --target pelto_drawimages && build/gui/main/pelto_drawimages gui/main/images
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Every drawing is made on a canvas of 128 x 128 units and scaled to the picture's size.
using Drawing = std::function<void(QPainter &, int size)>;

// page() draws with all three. The paper colour also serves for the holes in the film strip and in
// the archive's tag, which makes them look punched through to the page.
const QColor kOutline(0x5a, 0x63, 0x70);
const QColor kPaper(0xfb, 0xfc, 0xfd);
const QColor kFold(0xd9, 0xde, 0xe5);

// The result is in canvas units, which write() scales by size / 128. At 16 pixels it is 8 units,
// or 1 pixel; at 32 it is 5 units, or 1.25 pixels; at 128 it is 1.25 units, again 1.25 pixels.
qreal lineWidth(int size)
{
    // About one device pixel whatever the size.
    return 128.0 / size * (size <= 16 ? 1.0 : 1.25);
}

// The sheet spans 24 to 106 across and 6 to 122 down, with its top right corner cut from (80, 6)
// to (106, 32). The fold in page() uses the same two points, so they must change together.
QPainterPath pagePath()
{
    QPainterPath page;
    page.moveTo(24, 6);
    page.lineTo(80, 6);
    page.lineTo(106, 32);
    page.lineTo(106, 122);
    page.lineTo(24, 122);
    page.closeSubpath();
    return page;
}

// Leaves the outline pen and the fold's colour set on the painter; an icon that draws on the sheet
// sets its own pen and brush first.
void page(QPainter &p, int size)
{
    p.setPen(QPen(kOutline, lineWidth(size)));
    p.setBrush(kPaper);
    p.drawPath(pagePath());
    QPainterPath fold;
    fold.moveTo(80, 6);
    fold.lineTo(80, 32);
    fold.lineTo(106, 32);
    fold.closeSubpath();
    p.setBrush(kFold);
    p.drawPath(fold);
}

// Draws up to count lines and stops at the first that would start below 110, inside the sheet's
// foot at 122. From top 44 with count 6, the larger sizes get all six (44, 57, 70, 83, 96, 109),
// while 16 pixels gets four (44, 64, 84, 104), since the next would start at 124.
void textLines(QPainter &p, int size, const QColor &color, int top, int count)
{
    const int step = size <= 16 ? 20 : 13;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int i = 0; i < count; ++i) {
        const int y = top + i * step;
        if (y > 110)
            break;
        // Each third line is shorter, 40 units instead of 58, like the end of a paragraph.
        const int right = (i % 3 == 2) ? 76 : 94;
        p.drawRect(QRectF(36, y, right - 36, size <= 16 ? 9 : 6));
    }
}

// The band starts at 14, ten units left of the sheet's edge, so it looks wrapped around the page.
// It covers what lies beneath, so it has to be drawn after the text lines.
void label(QPainter &p, int size, const QColor &band, const QString &text)
{
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawRect(QRectF(14, 72, 84, 36));
    // At 16 pixels the letters would be little more than 3 pixels high, so the coloured band
    // stands alone.
    if (size < 32)
        return;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // The painter is scaled, so this counts canvas units: 26 of them are 6.5 pixels in a 32-pixel
    // icon and 26 in a 128-pixel one. Qt substitutes another font where the named one is not
    // installed, so the written picture can differ between machines.
    font.setPixelSize(26);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(14, 72, 84, 36), Qt::AlignCenter, text);
}

void emptyIcon(QPainter &p, int size)
{
    page(p, size);
}

void txtIcon(QPainter &p, int size)
{
    page(p, size);
    textLines(p, size, QColor(0x8a, 0x93, 0xa0), 44, 6);
}

void documentIcon(QPainter &p, int size)
{
    page(p, size);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x6f, 0xd6));
    // The heading bar ends at 72, clear of the fold that starts at 80, and above the first text
    // line at 44.
    p.drawRect(QRectF(36, 20, 36, size <= 16 ? 14 : 10));
    textLines(p, size, QColor(0x5b, 0x8d, 0xe0), 44, 6);
}

void pdfIcon(QPainter &p, int size)
{
    page(p, size);
    // At 16 pixels the third line runs from 64 to 73, and the band drawn next covers its last
    // unit.
    textLines(p, size, QColor(0xc0, 0xc6, 0xce), 24, 3);
    label(p, size, QColor(0xd3, 0x2f, 0x2f), QStringLiteral("PDF"));
}

void spreadsheetIcon(QPainter &p, int size)
{
    page(p, size);
    const QColor green(0x2e, 0x9d, 0x4f);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd8, 0xf0, 0xdf));
    const QRectF grid(34, 40, 62, 70);
    p.drawRect(grid);
    p.setPen(QPen(green, lineWidth(size)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(grid);
    // The two counts differ in meaning: rows is the number of rows, cols the number of inner
    // vertical lines. The larger sizes thus get 5 rows (lines at 54, 68, 82 and 96) and 3 columns;
    // 16 pixels gets 2 by 2.
    const int rows = size <= 16 ? 2 : 5;
    const int cols = size <= 16 ? 1 : 2;
    for (int r = 1; r < rows; ++r)
        p.drawLine(QPointF(grid.left(), grid.top() + r * grid.height() / rows),
                   QPointF(grid.right(), grid.top() + r * grid.height() / rows));
    for (int c = 1; c <= cols; ++c)
        p.drawLine(QPointF(grid.left() + c * grid.width() / (cols + 1), grid.top()),
                   QPointF(grid.left() + c * grid.width() / (cols + 1), grid.bottom()));
}

void presentationIcon(QPainter &p, int size)
{
    page(p, size);
    const QColor orange(0xe8, 0x6a, 0x1c);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xfd, 0xe3, 0xd0));
    p.drawRect(QRectF(32, 44, 66, 50));
    p.setBrush(orange);
    // The three bars stand on one base line at 88 (74 + 14, 62 + 26, 52 + 36), so a new height
    // needs a new top as well.
    p.drawRect(QRectF(42, 74, 12, 14));
    p.drawRect(QRectF(59, 62, 12, 26));
    p.drawRect(QRectF(76, 52, 12, 36));
    p.drawRect(QRectF(32, 100, 66, size <= 16 ? 10 : 6));
}

void soundIcon(QPainter &p, int size)
{
    page(p, size);
    const QColor purple(0x7b, 0x3f, 0xc4);
    // The 6-unit stems around 60 and 88 end at 63 and 91, exactly where the note heads of radius
    // 13 around 50 and 78 end. The flat caps keep the stems' upper ends hidden inside the beam.
    p.setPen(QPen(purple, size <= 16 ? 10 : 6, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(60, 104), QPointF(60, 44));
    p.drawLine(QPointF(88, 96), QPointF(88, 36));
    p.setPen(Qt::NoPen);
    p.setBrush(purple);
    QPolygonF beam;
    beam << QPointF(57, 40) << QPointF(91, 30) << QPointF(91, 44) << QPointF(57, 54);
    p.drawPolygon(beam);
    p.drawEllipse(QPointF(50, 104), 13, 10);
    p.drawEllipse(QPointF(78, 96), 13, 10);
}

void imageIcon(QPainter &p, int size)
{
    page(p, size);
    const QRectF frame(32, 42, 66, 62);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xbf, 0xe3, 0xf7));
    p.drawRect(frame);
    p.setBrush(QColor(0xf6, 0xc1, 0x3a));
    p.drawEllipse(QPointF(82, 58), 9, 9);
    p.setBrush(QColor(0x3f, 0x9b, 0x55));
    QPolygonF hills;
    hills << QPointF(32, 104) << QPointF(32, 88) << QPointF(52, 66) << QPointF(70, 86) << QPointF(80, 78)
          << QPointF(98, 96) << QPointF(98, 104);
    p.drawPolygon(hills);
    // The frame's line comes last, because the hills reach its left, right and lower edges and
    // would cover half of it.
    p.setPen(QPen(kOutline, lineWidth(size)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame);
}

void videoIcon(QPainter &p, int size)
{
    page(p, size);
    const QRectF film(30, 42, 70, 60);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x30, 0x3a));
    p.drawRect(film);
    // The holes start at 46 and then every 11.5 units; the last ends at 98, leaving the same 4
    // units to the film's edge as at the top. At 16 pixels each would be less than a pixel wide,
    // so they are left out.
    if (size >= 32) {
        p.setBrush(kPaper);
        for (int i = 0; i < 5; ++i) {
            p.drawRect(QRectF(34, 46 + i * 11.5, 6, 6));
            p.drawRect(QRectF(90, 46 + i * 11.5, 6, 6));
        }
    }
    p.setBrush(QColor(0xf2, 0x5c, 0x54));
    QPolygonF play;
    play << QPointF(55, 56) << QPointF(80, 72) << QPointF(55, 88);
    p.drawPolygon(play);
}

void archiveIcon(QPainter &p, int size)
{
    page(p, size);
    const QColor zip(0x9a, 0x6b, 0x2f);
    p.setPen(Qt::NoPen);
    // Seven teeth from 12 to 72 in alternating colours; the last ends at 80, where the tag begins.
    // At 16 pixels they span 56 to 72, which is exactly pixels 7 to 9, so their sides stay sharp.
    for (int y = 12, i = 0; y < 80; y += 10, ++i) {
        p.setBrush(i % 2 ? QColor(0xe9, 0xc4, 0x6a) : zip);
        p.drawRect(QRectF(size <= 16 ? 56 : 60, y, size <= 16 ? 16 : 10, 10));
    }
    p.setBrush(zip);
    p.drawRoundedRect(QRectF(52, 80, 26, 30), 4, 4);
    p.setBrush(kPaper);
    p.drawRect(QRectF(59, 92, 12, size <= 16 ? 12 : 8));
}

// Only the upper edge follows top: the tab lies there and the back 12 units lower, while the foot
// stays at 112.
QPainterPath folderPath(qreal top)
{
    QPainterPath folder;
    folder.moveTo(8, top);
    folder.lineTo(48, top);
    folder.lineTo(58, top + 12);
    folder.lineTo(120, top + 12);
    folder.lineTo(120, 112);
    folder.lineTo(8, 112);
    folder.closeSubpath();
    return folder;
}

void folderIcon(QPainter &p, int size)
{
    p.setPen(QPen(QColor(0xb0, 0x80, 0x12), lineWidth(size)));
    p.setBrush(QColor(0xf0, 0xb4, 0x29));
    p.drawPath(folderPath(18));
    p.setBrush(QColor(0xfb, 0xcf, 0x56));
    // The front shares the back's lower corners (8 and 120) but leans to the right at the top, so
    // the folder looks open. It is drawn second to cover the back.
    QPainterPath front;
    front.moveTo(8, 112);
    front.lineTo(18, 46);
    front.lineTo(126, 46);
    front.lineTo(120, 112);
    front.closeSubpath();
    p.drawPath(front);
}

// The backup-folder list's folder: the folder with a badge of an upward arrow.
void folderListIcon(QPainter &p, int size)
{
    folderIcon(p, size);
    p.setPen(QPen(QColor(0x0b, 0x5e, 0x7a), lineWidth(size)));
    p.setBrush(QColor(0x00, 0x92, 0xb2));
    // The circle reaches 124 across and 118 down. At 32 pixels its line adds 2.5 units, which
    // still fits in the canvas; a larger badge would soon be cut off.
    p.drawEllipse(QPointF(94, 88), 30, 30);
    p.setPen(QPen(Qt::white, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The shaft and both wings meet at (94, 72), and the round caps merge them into one arrow.
    p.drawLine(QPointF(94, 104), QPointF(94, 72));
    p.drawLine(QPointF(80, 86), QPointF(94, 72));
    p.drawLine(QPointF(108, 86), QPointF(94, 72));
}

void archiverIcon(QPainter &p, int size)
{
    const QColor outline(0x6b, 0x4a, 0x22);
    p.setPen(QPen(outline, lineWidth(size)));
    p.setBrush(QColor(0xc8, 0x95, 0x52));
    p.drawRect(QRectF(16, 44, 96, 72));
    p.setBrush(QColor(0xdd, 0xae, 0x6e));
    // The lid ends at 46, two units below the body's top, and is drawn after it to hide that edge.
    p.drawRect(QRectF(8, 22, 112, 24));
    p.setBrush(QColor(0xf6, 0xe7, 0xcf));
    p.drawRoundedRect(QRectF(44, 60, 40, 16), 4, 4);
}

void trashcanIcon(QPainter &p, int size)
{
    const QColor outline(0x4d, 0x55, 0x60);
    p.setPen(QPen(outline, lineWidth(size)));
    p.setBrush(QColor(0xa9, 0xb3, 0xbf));
    QPainterPath can;
    can.moveTo(26, 36);
    can.lineTo(102, 36);
    can.lineTo(94, 120);
    can.lineTo(34, 120);
    can.closeSubpath();
    p.drawPath(can);
    p.setBrush(QColor(0x8a, 0x95, 0xa3));
    // The lid ends at 36, where the can starts. The handle reaches 2 units into the lid and is
    // drawn over it.
    p.drawRoundedRect(QRectF(16, 22, 96, 14), 4, 4);
    p.drawRoundedRect(QRectF(50, 10, 28, 14), 4, 4);
    p.setPen(QPen(QColor(0x6c, 0x76, 0x83), 8, Qt::SolidLine, Qt::RoundCap));
    for (int x : {48, 64, 80})
        p.drawLine(QPointF(x, 50), QPointF(x, 106));
}

void publicFilesIcon(QPainter &p, int size)
{
    const QColor blue(0x1f, 0x7a, 0xc9);
    p.setPen(QPen(blue.darker(130), lineWidth(size)));
    p.setBrush(QColor(0x7c, 0xc0, 0xf2));
    p.drawEllipse(QPointF(64, 64), 54, 54);
    p.setPen(QPen(blue.darker(130), size <= 16 ? 8 : 5));
    p.setBrush(Qt::NoBrush);
    // As high as the circle, so the meridian meets it at both poles. The parallels lie 28 units
    // from the centre, where the circle is about 46 units wide to each side; their 44 end just
    // inside the rim.
    p.drawEllipse(QPointF(64, 64), 24, 54);
    p.drawLine(QPointF(64, 10), QPointF(64, 118));
    p.drawLine(QPointF(10, 64), QPointF(118, 64));
    p.drawLine(QPointF(20, 36), QPointF(108, 36));
    p.drawLine(QPointF(20, 92), QPointF(108, 92));
}

void recentFilesIcon(QPainter &p, int size)
{
    p.setPen(QPen(QColor(0x1d, 0x5f, 0x8a), lineWidth(size) * 2));
    p.setBrush(QColor(0xf4, 0xf8, 0xfb));
    p.drawEllipse(QPointF(64, 64), 54, 54);
    p.setPen(QPen(QColor(0x2b, 0x30, 0x3a), 10, Qt::SolidLine, Qt::RoundCap));
    // The long hand points straight up and the shorter one to about four o'clock. The dot drawn
    // last covers the point where they meet.
    p.drawLine(QPointF(64, 64), QPointF(64, 28));
    p.drawLine(QPointF(64, 64), QPointF(90, 78));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe8, 0x6a, 0x1c));
    p.drawEllipse(QPointF(64, 64), 7, 7);
}

// Draws a dark frame with a glass 7 units inside it, shaded from the frame's own corners so that
// screens of different sizes look alike. It returns with no pen and the gradient as brush:
// workstationIcon() relies on the missing pen for its stand, the others set their own.
void screen(QPainter &p, const QRectF &frame, int size)
{
    p.setPen(QPen(QColor(0x2b, 0x30, 0x3a), lineWidth(size)));
    p.setBrush(QColor(0x3a, 0x40, 0x4b));
    p.drawRoundedRect(frame, 5, 5);
    p.setPen(Qt::NoPen);
    QLinearGradient glass(frame.topLeft(), frame.bottomRight());
    glass.setColorAt(0, QColor(0x6f, 0xb7, 0xf0));
    glass.setColorAt(1, QColor(0x25, 0x6f, 0xb8));
    p.setBrush(glass);
    p.drawRect(frame.adjusted(7, 7, -7, -7));
}

void workstationIcon(QPainter &p, int size)
{
    screen(p, QRectF(4, 18, 86, 64), size);
    p.setBrush(QColor(0x8a, 0x95, 0xa3));
    // The stand begins at 82, the screen's lower edge (18 + 64), and like the foot below is
    // centred on 47, the screen's middle.
    p.drawRect(QRectF(38, 82, 18, 14));
    p.drawRoundedRect(QRectF(24, 94, 46, 8), 3, 3);
    p.setPen(QPen(QColor(0x4d, 0x55, 0x60), lineWidth(size)));
    p.setBrush(QColor(0xc9, 0xd0, 0xd8));
    p.drawRoundedRect(QRectF(96, 14, 28, 98), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4d, 0x55, 0x60));
    p.drawRect(QRectF(102, 26, 16, 5));
    p.drawRect(QRectF(102, 36, 16, 5));
    p.setBrush(QColor(0x3f, 0xbf, 0x5f));
    p.drawEllipse(QPointF(110, 98), 4, 4);
}

void laptopIcon(QPainter &p, int size)
{
    screen(p, QRectF(20, 20, 88, 62), size);
    p.setPen(QPen(QColor(0x4d, 0x55, 0x60), lineWidth(size)));
    p.setBrush(QColor(0xb8, 0xc0, 0xca));
    QPainterPath base;
    base.moveTo(14, 84);
    base.lineTo(114, 84);
    base.lineTo(124, 102);
    base.lineTo(4, 102);
    base.closeSubpath();
    p.drawPath(base);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8a, 0x95, 0xa3));
    p.drawRect(QRectF(50, 90, 28, 6));
}

void imacIcon(QPainter &p, int size)
{
    p.setPen(QPen(QColor(0x8a, 0x95, 0xa3), lineWidth(size)));
    p.setBrush(QColor(0xe3, 0xe7, 0xec));
    p.drawRoundedRect(QRectF(8, 10, 112, 86), 8, 8);
    // The screen leaves 6 units of the case at the top and sides but 16 at the bottom, which forms
    // the chin above the foot.
    screen(p, QRectF(14, 16, 100, 64), size);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc9, 0xd0, 0xd8));
    QPolygonF foot;
    foot << QPointF(52, 96) << QPointF(76, 96) << QPointF(82, 116) << QPointF(46, 116);
    p.drawPolygon(foot);
    p.drawRoundedRect(QRectF(38, 114, 52, 6), 3, 3);
}

void macproIcon(QPainter &p, int size)
{
    p.setPen(QPen(QColor(0x4d, 0x55, 0x60), lineWidth(size)));
    // The gradient runs between the case's own edges, 30 and 98, and is brightest in the middle,
    // which makes the front look rounded. Moving the case means moving these points too.
    QLinearGradient metal(QPointF(30, 0), QPointF(98, 0));
    metal.setColorAt(0, QColor(0x9a, 0xa4, 0xb0));
    metal.setColorAt(0.5, QColor(0xe3, 0xe7, 0xec));
    metal.setColorAt(1, QColor(0x9a, 0xa4, 0xb0));
    p.setBrush(metal);
    p.drawRoundedRect(QRectF(30, 6, 68, 116), 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x5a, 0x63, 0x70));
    // Eleven rows of six holes, 9 units apart. Each is 2.5 pixels across at the 64 pixels this
    // picture is written in.
    for (int y = 18; y < 110; y += 9) {
        for (int x = 40; x < 90; x += 9)
            p.drawEllipse(QPointF(x + 4, y + 4), 2.5, 2.5);
    }
}

void macbookIcon(QPainter &p, int size)
{
    p.setPen(QPen(QColor(0x8a, 0x95, 0xa3), lineWidth(size)));
    p.setBrush(QColor(0xe3, 0xe7, 0xec));
    p.drawRoundedRect(QRectF(18, 22, 92, 66), 5, 5);
    screen(p, QRectF(24, 28, 80, 54), size);
    // Set again because screen() leaves the painter without a pen.
    p.setPen(QPen(QColor(0x8a, 0x95, 0xa3), lineWidth(size)));
    p.setBrush(QColor(0xd3, 0xd9, 0xe0));
    p.drawRoundedRect(QRectF(4, 88, 120, 8), 4, 4);
}

void androidIcon(QPainter &p, int size)
{
    p.setPen(QPen(QColor(0x2b, 0x30, 0x3a), lineWidth(size)));
    p.setBrush(QColor(0x3a, 0x40, 0x4b));
    p.drawRoundedRect(QRectF(34, 4, 60, 120), 10, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9c, 0xd6, 0x6a));
    p.drawRect(QRectF(40, 18, 48, 88));
    p.setBrush(QColor(0x3d, 0x8b, 0x37));
    // Qt counts pie angles in sixteenths of a degree, counter-clockwise from three o'clock, so
    // this is the upper half of the ellipse. It ends flat at 56 and the body starts at 58, which
    // leaves a gap of one pixel at size 64.
    p.drawPie(QRectF(48, 40, 32, 32), 0, 180 * 16);
    p.drawRoundedRect(QRectF(48, 58, 32, 28), 4, 4);
    p.setBrush(QColor(0x8a, 0x95, 0xa3));
    p.drawEllipse(QPointF(64, 115), 5, 5);
}

// The search box's picture, drawn where the box's style sheet places it: at its top left,
// in the 32 pixels its left padding keeps free, on a box 26 pixels high.
constexpr int kSearchWidth = 30;
constexpr int kSearchHeight = 24;

// The coordinates are pixels of the 30 x 24 picture, not units of the 128 canvas. The handle
// starts about 0.6 pixels outside the lens, and its round cap closes that gap.
void searchIcon(QPainter &p)
{
    const QColor glass(0x55, 0x5d, 0x68);
    p.setPen(QPen(glass, 1.8));
    p.setBrush(QColor(0xe8, 0xf1, 0xf8));
    p.drawEllipse(QPointF(13.5, 10.5), 5.2, 5.2);
    p.setPen(QPen(glass, 2.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(17.6, 14.6), QPointF(21.5, 18.5));
}

// Scale 1 gives 30 x 24 pixels and scale 2 gives 60 x 48 from the same coordinates. The folder is
// not made here; in main() the mime icons written earlier have already created it.
bool writeSearch(const QString &path, int scale)
{
    QImage image(kSearchWidth * scale, kSearchHeight * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    searchIcon(painter);
    painter.end();
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The download wizard's marks beside the free space: fits (a tick) and does not (a cross).
void checkMark(QPainter &p, int size)
{
    p.setPen(QPen(QColor(0x2e, 0x7d, 0x32), lineWidth(size)));
    p.setBrush(QColor(0x43, 0xa0, 0x47));
    p.drawEllipse(QRectF(6, 6, 116, 116));
    QPainterPath tick;
    tick.moveTo(34, 66);
    tick.lineTo(55, 88);
    tick.lineTo(96, 42);
    // The 16 units are 3 pixels in the 24-pixel mark. The brush is taken away because drawPath()
    // would otherwise fill the open tick as if it were closed.
    p.setPen(QPen(Qt::white, 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}

void errorMark(QPainter &p, int size)
{
    p.setPen(QPen(QColor(0xb7, 0x1c, 0x1c), lineWidth(size)));
    p.setBrush(QColor(0xe5, 0x39, 0x35));
    p.drawEllipse(QRectF(6, 6, 116, 116));
    p.setPen(QPen(Qt::white, 16, Qt::SolidLine, Qt::RoundCap));
    // Both strokes run between 42 and 86, so they cross at 64, the circle's centre.
    p.drawLine(QPointF(42, 42), QPointF(86, 86));
    p.drawLine(QPointF(86, 42), QPointF(42, 86));
}

// The main window's page strip: its background, a dark band tiled along the strip, and the
// logo at its left, an emblem (a cloud carrying an arrow upward) in the band's 71 pixels at
// the top of a 115 x 86 picture.
constexpr int kStripBandWidth = 8;
constexpr int kStripHeight = 71;
constexpr int kLogoWidth = 115;
constexpr int kLogoHeight = 86;

// Nothing changes from left to right, so copies set side by side show no seam. The last pixel row,
// 70, is a darker line that closes the strip.
void stripBand(QPainter &p)
{
    QLinearGradient band(0, 0, 0, kStripHeight);
    band.setColorAt(0, QColor(0x34, 0x3c, 0x4a));
    band.setColorAt(1, QColor(0x1b, 0x20, 0x28));
    p.fillRect(QRectF(0, 0, kStripBandWidth, kStripHeight), band);
    p.fillRect(QRectF(0, kStripHeight - 1, kStripBandWidth, 1), QColor(0x0f, 0x12, 0x17));
}

void logoEmblem(QPainter &p)
{
    QPainterPath cloud;
    cloud.addEllipse(QPointF(43, 42), 15, 13);
    cloud.addEllipse(QPointF(58, 33), 17, 16);
    cloud.addEllipse(QPointF(74, 42), 14, 12);
    cloud.addRoundedRect(QRectF(30, 40, 56, 15), 7, 7);
    // The shapes overlap, and under the default odd-even rule the overlaps would become holes.
    // With the winding rule set first, simplified() merges them into one outline, and the pen
    // draws no lines inside the cloud.
    cloud.setFillRule(Qt::WindingFill);
    cloud = cloud.simplified();
    QLinearGradient fill(0, 16, 0, 56);
    fill.setColorAt(0, QColor(0x4f, 0xc3, 0xdc));
    fill.setColorAt(1, QColor(0x00, 0x92, 0xb2));
    p.setPen(QPen(QColor(0xe9, 0xf6, 0xfa), 2));
    p.setBrush(fill);
    p.drawPath(cloud);
    QPainterPath arrow;
    // The arrow is symmetrical about 58: the head spans 48 to 68 and the shaft 54 to 62.
    arrow.moveTo(58, 26);
    arrow.lineTo(68, 37);
    arrow.lineTo(62, 37);
    arrow.lineTo(62, 49);
    arrow.lineTo(54, 49);
    arrow.lineTo(54, 37);
    arrow.lineTo(48, 37);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(arrow);
}

// Here the drawing works in the picture's own pixels at scale 1 and is not told the size, unlike
// those given to write(). The logo at scale 2 comes out at 230 x 172.
bool writeScaled(const QString &path, int width, int height, int scale, void (*draw)(QPainter &))
{
    QImage image(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    draw(painter);
    painter.end();
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Scales the 128-unit canvas to the picture, by 0.25 for 32 pixels, and passes the size on so that
// a drawing can drop or thicken details.
bool write(const QString &path, int size, const Drawing &draw)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(size / 128.0, size / 128.0);
    draw(painter, size);
    painter.end();
    // The result is not looked at: if the folder cannot be made, the save() below fails and
    // reports the path.
    QDir().mkpath(QFileInfo(path).path());
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}

int main(int argc, char **argv)
{
    // Set before the application object, which picks its platform plugin when constructed; this
    // way the program runs without a display. The object itself is needed for drawing text.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QList<QPair<QString, Drawing>> mimeIcons = {
        {"empty", emptyIcon},         {"archive", archiveIcon},   {"pdf", pdfIcon},
        {"document", documentIcon},   {"spreadsheet", spreadsheetIcon},
        {"presentation", presentationIcon}, {"sound", soundIcon}, {"image", imageIcon},
        {"txt", txtIcon},             {"video", videoIcon},       {"folder", folderIcon},
    };
    // These land in mime/32 beside the mime icons, so a name used in both lists would overwrite a
    // picture.
    const QList<QPair<QString, Drawing>> nodeIcons = {
        {"archiver", archiverIcon}, {"trashcan", trashcanIcon},
        {"public_files", publicFilesIcon}, {"recent_files", recentFilesIcon},
    };
    const QList<QPair<QString, Drawing>> devices = {
        {"workstation", workstationIcon}, {"laptop", laptopIcon}, {"imac", imacIcon},
        {"macpro", macproIcon},           {"macbook", macbookIcon}, {"android", androidIcon},
    };
    // Each call stands to the left of "&& ok", so it runs even after an earlier failure: one bad
    // file does not keep the others from being written, yet the exit code is 1.
    bool ok = true;
    // Eleven icons in three sizes give 33 files, such as mime/16/pdf.png under the output folder.
    for (int size : {16, 32, 128}) {
        for (const auto &icon : mimeIcons)
            ok = write(QStringLiteral("%1/mime/%2/%3.png").arg(out, QString::number(size), icon.first), size, icon.second) && ok;
    }
    for (const auto &icon : nodeIcons)
        ok = write(QStringLiteral("%1/mime/32/%2.png").arg(out, icon.first), 32, icon.second) && ok;
    for (const auto &icon : devices)
        ok = write(QStringLiteral("%1/%2.png").arg(out, icon.first), 64, icon.second) && ok;
    // The second picture is the first at twice the pixels, for a screen scaled by two.
    ok = writeSearch(QStringLiteral("%1/search16.png").arg(out), 1) && ok;
    ok = writeSearch(QStringLiteral("%1/search16@2x.png").arg(out), 2) && ok;
    ok = write(QStringLiteral("%1/check24.png").arg(out), 24, checkMark) && ok;
    ok = write(QStringLiteral("%1/error24.png").arg(out), 24, errorMark) && ok;
    ok = write(QStringLiteral("%1/folderlist_folder.png").arg(out), 32, folderListIcon) && ok;
    ok = write(QStringLiteral("%1/folderlist_folder@2x.png").arg(out), 64, folderListIcon) && ok;
    ok = writeScaled(QStringLiteral("%1/gui_button_toolbar_bg.png").arg(out), kStripBandWidth, kStripHeight, 1, stripBand) && ok;
    ok = writeScaled(QStringLiteral("%1/gui_logo.png").arg(out), kLogoWidth, kLogoHeight, 1, logoEmblem) && ok;
    ok = writeScaled(QStringLiteral("%1/gui_logo@2x.png").arg(out), kLogoWidth, kLogoHeight, 2, logoEmblem) && ok;
    return ok ? 0 : 1;
}
