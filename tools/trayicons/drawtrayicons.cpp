// Draws the tray's icons, the 17 frames of its working animation, the program's icon and
// logo of the pop-ups and the account dialogs, and the pop-ups' close button into a folder,
// as the PNGs that gui/tray/images holds. Run once when the pictures change:
//   cmake --build build --target pelto_draw_trayicons
//   QT_QPA_PLATFORM=offscreen build/tools/trayicons/pelto_draw_trayicons gui/tray/images
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

constexpr int kSize = 64;
constexpr int kFrames = 17;

QImage canvas(int size = kSize)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A disc with a light top and a darker rim, the ground of every icon.
void drawDisc(QPainter &painter, const QColor &colour)
{
    const QRectF disc(3, 3, kSize - 6, kSize - 6);
    QRadialGradient shade(QPointF(kSize * 0.4, kSize * 0.3), kSize * 0.7);
    shade.setColorAt(0, colour.lighter(135));
    shade.setColorAt(1, colour.darker(110));
    painter.setPen(QPen(colour.darker(160), 2.5));
    painter.setBrush(shade);
    painter.drawEllipse(disc);
}

// An icon: the disc in the given colour, then what `draw` paints over it; drawn on the
// 64-pixel grid and scaled to `size`.
template <typename Draw>
QImage icon(const QColor &colour, Draw draw, int size = kSize)
{
    QImage image = canvas(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(double(size) / kSize, double(size) / kSize);
    drawDisc(painter, colour);
    draw(painter);
    painter.end();
    return image;
}

QPainterPath cloud()
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addEllipse(QRectF(14, 27, 16, 16));
    path.addEllipse(QRectF(22, 18, 22, 22));
    path.addEllipse(QRectF(35, 26, 16, 16));
    path.addRoundedRect(QRectF(20, 32, 26, 11), 4, 4);
    return path.simplified();
}

QImage ok()
{
    return icon(QColor(0x2a, 0x7f, 0xd4), [](QPainter &painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawPath(cloud());
    });
}

// The program's own icon: the blue cloud without a state, at the given size.
QImage programIcon(int size)
{
    return icon(QColor(0x1f, 0x6f, 0xb8), [](QPainter &painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawPath(cloud());
        painter.setBrush(QColor(0x1f, 0x6f, 0xb8));
        painter.drawRoundedRect(QRectF(30, 30, 6, 9), 2, 2);
        QPainterPath arrow;
        arrow.moveTo(26, 32);
        arrow.lineTo(33, 24);
        arrow.lineTo(40, 32);
        arrow.closeSubpath();
        painter.drawPath(arrow);
    }, size);
}

// The pop-ups' close button, drawn at twice its 24 pixels: a light cross on a dark disc,
// on a red one while the mouse is over it.
QImage closeButton(bool hovered)
{
    constexpr int size = 48;
    QImage image = canvas(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 200), 2.5));
    painter.setBrush(hovered ? QColor(0xc6, 0x28, 0x28) : QColor(0x33, 0x33, 0x33, 230));
    painter.drawEllipse(QRectF(3, 3, size - 6, size - 6));
    painter.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(16, 16), QPointF(32, 32));
    painter.drawLine(QPointF(32, 16), QPointF(16, 32));
    painter.end();
    return image;
}

QImage error()
{
    return icon(QColor(0x7d, 0x87, 0x90), [](QPainter &painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 210));
        painter.drawPath(cloud());
        painter.setPen(QPen(QColor(0xc6, 0x28, 0x28), 6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(19, 47), QPointF(45, 17));
    });
}

QImage complete()
{
    return icon(QColor(0x2e, 0x9e, 0x4f), [](QPainter &painter) {
        painter.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        QPainterPath tick;
        tick.moveTo(18, 33);
        tick.lineTo(28, 43);
        tick.lineTo(46, 22);
        painter.drawPath(tick);
    });
}

QImage attention()
{
    return icon(QColor(0xe8, 0x89, 0x0c), [](QPainter &painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(28, 13, 8, 26), 4, 4);
        painter.drawEllipse(QRectF(27.5, 42, 9, 9));
    });
}

QImage problem()
{
    return icon(QColor(0xd9, 0xa4, 0x00), [](QPainter &painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(15, 28, 34, 8), 4, 4);
    });
}

// One step of the spinner: a bright arc on a faint ring, turned by the frame's share of a
// full turn, over the blue of the working icon.
QImage frame(int index)
{
    return icon(QColor(0x2a, 0x7f, 0xd4), [index](QPainter &painter) {
        const QRectF ring(15, 15, kSize - 30, kSize - 30);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(255, 255, 255, 80), 7));
        painter.drawEllipse(ring);
        painter.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap));
        const int start = 90 * 16 - index * 360 * 16 / kFrames;
        painter.drawArc(ring, start, -120 * 16);
    });
}

bool save(const QImage &image, const QString &path)
{
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <images folder>\n", argv[0]);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    if (!root.mkpath(QStringLiteral("appicons")) || !root.mkpath(QStringLiteral("animation"))) {
        std::fprintf(stderr, "cannot make the folders under %s\n", argv[1]);
        return 1;
    }
    bool written = save(ok(), root.filePath(QStringLiteral("appicons/appok16.png")))
        && save(error(), root.filePath(QStringLiteral("appicons/apperror16.png")))
        && save(complete(), root.filePath(QStringLiteral("appicons/appcomplete16.png")))
        && save(attention(), root.filePath(QStringLiteral("appicons/appattention16.png")))
        && save(problem(), root.filePath(QStringLiteral("appicons/appproblem16.png")))
        && save(programIcon(80), root.filePath(QStringLiteral("appicons/appico_80.png")))
        && save(programIcon(64), root.filePath(QStringLiteral("appicons/gui_logo.png")))
        && save(closeButton(false), root.filePath(QStringLiteral("appicons/trayclose.png")))
        && save(closeButton(true), root.filePath(QStringLiteral("appicons/trayclose2.png")));
    for (int i = 0; written && i < kFrames; ++i) {
        const QString name = QStringLiteral("animation/trayanim%1.png").arg(i + 1, 2, 10, QLatin1Char('0'));
        written = save(frame(i), root.filePath(name));
    }
    return written ? 0 : 1;
}
