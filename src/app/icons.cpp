/*
 * Draws the toolbar images and the program icon in code with QPainter. draw paints each tool image
 * on a 16-unit grid. render scales the painter to the requested pixel size before calling draw,
 * and toolicon adds a 16-pixel and a 32-pixel version so QIcon can choose the closer size. The
 * helpers note, filmstrip, arrow and wave paint shapes that several images share. apppixmap draws
 * the program icon on a 64-unit grid, and appicon adds it at six sizes.
 */
#include "app/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

// Every image is drawn on a 16 x 16 grid and scaled, so the 32-pixel versions stay crisp.
const QColor ink(40, 40, 48);

// (x, y) is the centre of the note head. The head is turned -20 degrees, the stem rises 7.5 units
// from x + 1.8, and the flag runs down to the right from the top of the stem.
void note(QPainter& p, qreal x, qreal y, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // save and restore limit the translate and rotate to the head, so the stem and flag are drawn
    // in plain grid coordinates.
    p.save();
    p.translate(x, y);
    p.rotate(-20);
    p.drawEllipse(QRectF(-2.2, -1.5, 4.4, 3.0));
    p.restore();
    p.setPen(QPen(c, 1.1));
    p.drawLine(QPointF(x + 1.8, y - 0.5), QPointF(x + 1.8, y - 8));
    p.drawLine(QPointF(x + 1.8, y - 8), QPointF(x + 4.2, y - 5.5));
}

// The dark rounded body is inset 2.5 units at the sides and 1.5 at top and bottom for the coloured
// frame. White sprocket holes are drawn down both edges every 2.5 units while y stays more than 1
// above the bottom. For a strip from y 1 to 15 that puts holes at 2.5, 5, …, 12.5.
void filmstrip(QPainter& p, const QRectF& r, const QColor& frame) {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(r, 1, 1);
    p.setBrush(frame);
    p.drawRect(QRectF(r.left() + 2.5, r.top() + 1.5, r.width() - 5, r.height() - 3));
    p.setBrush(Qt::white);
    for (qreal y = r.top() + 1.5; y < r.bottom() - 1; y += 2.5) {
        p.drawRect(QRectF(r.left() + 0.7, y, 1.1, 1.2));
        p.drawRect(QRectF(r.right() - 1.8, y, 1.1, 1.2));
    }
}

// The shaft runs from a to b. The head is a triangle whose tip lies 1.5 units past b and whose
// base lies 2.2 units back, spreading 2.4 units to each side along the normal n.
void arrow(QPainter& p, QPointF a, QPointF b, const QColor& c) {
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, b);
    QPointF d = b - a;
    qreal len = qSqrt(d.x() * d.x() + d.y() * d.y());
    // A zero-length arrow keeps only its line, which avoids dividing by zero when d is normalised.
    if (len <= 0) return;
    d /= len;
    QPointF n(-d.y(), d.x());
    QPolygonF head;
    head << b + d * 1.5 << b - d * 2.2 + n * 2.4 << b - d * 2.2 - n * 2.4;
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(head);
}

// The sine is sampled every 0.25 units from x0. The 0.01 allowance keeps x1 itself in the loop
// despite rounding in the sums. The phase is zero at x0 and grows 1.3 radians per unit. y -
// amp·sin is used because screen y grows downward, so a positive sine goes up.
void wave(QPainter& p, qreal x0, qreal x1, qreal y, qreal amp, const QColor& c, qreal width = 1.3) {
    QPainterPath path;
    for (qreal x = x0; x <= x1 + 0.01; x += 0.25) {
        qreal v = y - amp * qSin((x - x0) * 1.3);
        // x equals x0 exactly on the first pass only, because the loop starts there, so only that
        // point starts the path.
        if (x == x0)
            path.moveTo(x, v);
        else
            path.lineTo(x, v);
    }
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// All coordinates here are on the 16-unit grid that render scales. nimg draws nothing.
void draw(QPainter& p, toolimg which) {
    switch (which) {
    case imgopen: {
        p.setPen(QPen(QColor(150, 110, 20), 0.8));
        p.setBrush(QColor(230, 185, 60));
        QPolygonF back;
        back << QPointF(1, 3) << QPointF(6, 3) << QPointF(7.5, 4.5) << QPointF(14, 4.5) << QPointF(14, 13.5)
             << QPointF(1, 13.5);
        p.drawPolygon(back);
        p.setBrush(QColor(250, 215, 100));
        QPolygonF front;
        front << QPointF(3, 7) << QPointF(15.5, 7) << QPointF(13.5, 13.5) << QPointF(1, 13.5);
        p.drawPolygon(front);
        break;
    }
    case imgmidic:
        note(p, 3.5, 12.5, ink);
        arrow(p, QPointF(8.5, 6.5), QPointF(12, 6.5), QColor(200, 60, 40));
        wave(p, 8, 15, 12, 2.2, QColor(30, 110, 200));
        break;
    case imgplayer: {
        p.setPen(QPen(QColor(20, 110, 40), 0.8));
        p.setBrush(QColor(60, 170, 80));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        QPolygonF tri;
        tri << QPointF(6, 4.5) << QPointF(11.8, 8) << QPointF(6, 11.5);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(tri);
        break;
    }
    case imgrecord: {
        p.setPen(QPen(QColor(110, 20, 20), 0.8));
        p.setBrush(QColor(90, 90, 96));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(225, 40, 40));
        p.drawEllipse(QRectF(4, 4, 8, 8));
        break;
    }
    case imgaumix: {
        // This gives the knob height of each of the three sliders, which stand at x 3, 8 and 13.
        const qreal knob[3] = {5, 10, 7};
        for (int i = 0; i < 3; ++i) {
            qreal x = 3 + i * 5;
            p.setPen(QPen(ink, 1.2));
            p.drawLine(QPointF(x, 1.5), QPointF(x, 14.5));
            p.setPen(QPen(QColor(20, 60, 120), 0.6));
            p.setBrush(QColor(80, 150, 230));
            p.drawRect(QRectF(x - 2, knob[i] - 1.3, 4, 2.6));
        }
        break;
    }
    case imgavi:
        filmstrip(p, QRectF(1.5, 1, 13, 14), QColor(90, 160, 230));
        note(p, 7, 11, Qt::white);
        break;
    case imgmp3:
        wave(p, 1, 15, 5, 2.5, QColor(30, 110, 200));
        arrow(p, QPointF(2, 11), QPointF(12.5, 11), QColor(200, 60, 40));
        arrow(p, QPointF(14, 14), QPointF(3.5, 14), QColor(200, 60, 40));
        break;
    case imgmpeg:
        filmstrip(p, QRectF(1, 1, 9, 14), QColor(90, 160, 230));
        arrow(p, QPointF(9.5, 8), QPointF(13.5, 8), QColor(200, 60, 40));
        break;
    case imgoptions: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(110, 115, 125));
        p.save();
        p.translate(8, 8);
        // Eight teeth are drawn at the top and turned 45 degrees each time, which makes a full
        // circle. restore then undoes the translate and all the turns before the body is drawn.
        for (int i = 0; i < 8; ++i) {
            p.drawRect(QRectF(-1.4, -7.5, 2.8, 3.5));
            p.rotate(45);
        }
        p.restore();
        p.drawEllipse(QPointF(8, 8), 5.2, 5.2);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(8, 8), 2.0, 2.0);
        break;
    }
    case imgeffects: {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(QPointF(3, 8), 1.8, 1.8);
        p.setBrush(Qt::NoBrush);
        const QColor c[3] = {QColor(30, 110, 200), QColor(90, 150, 220), QColor(160, 195, 235)};
        for (int i = 0; i < 3; ++i) {
            qreal r = 4 + i * 3.5;
            p.setPen(QPen(c[i], 1.4, Qt::SolidLine, Qt::RoundCap));
            // drawArc takes angles in sixteenths of a degree, so each arc spans 100 degrees
            // centred on the right-pointing direction. The radii 4, 7.5 and 11 spread outward from
            // the dot at (3, 8).
            p.drawArc(QRectF(3 - r, 8 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
        }
        break;
    }
    case imgmidimix: {
        p.setPen(QPen(ink, 0.8));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1, 3, 14, 11));
        // Four lines from y 8 split the lower part into five white keys. The black keys sit on the
        // dividers at offsets 2.8, 5.6 and 11.2 and span the upper part.
        for (int i = 1; i < 5; ++i) p.drawLine(QPointF(1 + i * 2.8, 8), QPointF(1 + i * 2.8, 14));
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        const qreal keys[3] = {2.8, 5.6, 11.2};
        for (qreal k : keys) p.drawRect(QRectF(1 + k - 0.9, 3, 1.8, 5.5));
        break;
    }
    case imghelp: {
        p.setPen(QPen(QColor(20, 70, 150), 0.8));
        p.setBrush(QColor(50, 120, 210));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        QFont f("Liberation Sans");
        f.setBold(true);
        // The pixel size is in grid units, so the painter's scale grows the text with the image.
        f.setPixelSize(11);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(1, 1, 14, 14.5), Qt::AlignCenter, "?");
        break;
    }
    case nimg:
        break;
    }
}

QPixmap render(toolimg which, int size) {
    QPixmap pm(size, size);
    // The transparent fill leaves everything outside the drawn shapes see-through.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The scale maps the 16-unit grid onto the pixmap: a size of 32 gives a factor of 2.
    p.scale(size / 16.0, size / 16.0);
    draw(p, which);
    return pm;
}

}  // namespace

QIcon toolicon(toolimg which) {
    QIcon icon;
    // Both sizes are added so QIcon can use the 16-pixel image in small places and the 32-pixel
    // one in larger places.
    icon.addPixmap(render(which, 16));
    icon.addPixmap(render(which, 32));
    return icon;
}

// A microphone in front of a note on a rounded tile, drawn on a 64-unit grid.
QPixmap apppixmap(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A size of 16 gives a scale of 0.25, and 128 gives 2.
    p.scale(size / 64.0, size / 64.0);

    // The gradient runs from the top of the tile to its bottom.
    QLinearGradient bg(0, 0, 0, 64);
    bg.setColorAt(0, QColor(120, 60, 190));
    bg.setColorAt(1, QColor(60, 30, 120));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

    // the note behind
    p.setBrush(QColor(255, 200, 60));
    p.save();
    // The note head is turned about its own centre, as in note(), and restore keeps the turn away
    // from the stem and flag.
    p.translate(40, 44);
    p.rotate(-20);
    p.drawEllipse(QRectF(-7, -5, 14, 10));
    p.restore();
    p.setPen(QPen(QColor(255, 200, 60), 3.5, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(46, 42), QPointF(46, 12));
    p.drawLine(QPointF(46, 13), QPointF(55, 22));

    // the microphone
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 48));
    QPolygonF handle;
    handle << QPointF(19, 30) << QPointF(29, 30) << QPointF(26, 56) << QPointF(22, 56);
    p.drawPolygon(handle);
    // The radial gradient is centred above and left of the head's centre (24, 20), so the head is
    // lighter on that side.
    QRadialGradient head(20, 16, 14);
    head.setColorAt(0, QColor(245, 245, 250));
    head.setColorAt(1, QColor(150, 150, 165));
    p.setBrush(head);
    p.drawEllipse(QPointF(24, 20), 11, 11);
    p.setPen(QPen(QColor(110, 110, 125), 1.2));
    // The two crossing lines are drawn over the head after it is filled.
    p.drawLine(QPointF(15, 20), QPointF(33, 20));
    p.drawLine(QPointF(24, 11), QPointF(24, 29));
    return pm;
}

QIcon appicon() {
    QIcon icon;
    // Each size is drawn separately rather than scaled from one pixmap, so every size is painted
    // at its own resolution.
    for (int s : {16, 24, 32, 48, 64, 128}) icon.addPixmap(apppixmap(s));
    return icon;
}
