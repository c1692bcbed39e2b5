// The small toolbar and menu icons (16 x 16, two at 24 x 24). Shapes sit on
// half-pixel coordinates so that their 1-pixel outlines land on whole pixels.
#include "paint.h"

#include <QRadialGradient>
#include <QtMath>
#include <QTransform>

namespace {

const Shading greyBlue{QColor(0xa9, 0xb9, 0xcd), QColor(0x5d, 0x72, 0x8e), QColor(0x3b, 0x4a, 0x5f)};
const Shading blue{QColor(0x8c, 0xc0, 0xf7), QColor(0x1f, 0x5f, 0xc4), QColor(0x15, 0x40, 0x85)};
const Shading green{QColor(0x9c, 0xe4, 0x6c), QColor(0x3a, 0x98, 0x1c), QColor(0x25, 0x62, 0x10)};
const Shading red{QColor(0xff, 0x8a, 0x7c), QColor(0xc4, 0x22, 0x1c), QColor(0x7e, 0x12, 0x10)};
// A highlight of 0 makes shade() skip the white rim, which would hardly show on paper.
const Shading paper{QColor(0xff, 0xff, 0xff), QColor(0xdf, 0xe5, 0xec), QColor(0x6f, 0x7c, 0x8a), 1.0, 0};

// Two bars crossing at the centre of a size x size square.
QPainterPath cross(int size, qreal inset, qreal bar)
{
    // The bars run from corner to corner between these two coordinates: size 16 and inset 3.6 give
    // 3.6 and 12.4.
    const qreal a = inset, b = size - inset;
    QPainterPath one, two;
    one.moveTo(a, a);
    one.lineTo(b, b);
    two.moveTo(b, a);
    two.lineTo(a, b);
    // The bars are merged into one shape, otherwise shade() would draw outlines across the middle
    // where they overlap.
    return strokeShape(one, bar).united(strokeShape(two, bar)).simplified();
}

QPainterPath arrowUp()
{
    // The arrow is symmetrical about x = 8, and its 1.5 to 14.5 extent leaves equal margins, so
    // drawDown() can mirror it within the same 16-pixel square.
    QPainterPath path;
    path.moveTo(8.0, 1.5);
    path.lineTo(14.5, 8.0);
    path.lineTo(10.5, 8.0);
    path.lineTo(10.5, 14.5);
    path.lineTo(5.5, 14.5);
    path.lineTo(5.5, 8.0);
    path.lineTo(1.5, 8.0);
    path.closeSubpath();
    return path;
}

// A sheet of paper with its top right corner folded over.
void drawPage(QPainter &p, qreal left, qreal top, qreal right, qreal bottom, qreal fold)
{
    QPainterPath sheet;
    sheet.moveTo(left, top);
    sheet.lineTo(right - fold, top);
    sheet.lineTo(right, top + fold);
    sheet.lineTo(right, bottom);
    sheet.lineTo(left, bottom);
    sheet.closeSubpath();
    shade(p, sheet, paper);

    // The flap's long side lies on the cut corner of the sheet. For drawNew() its points are
    // (10.5, 1.5), (10.5, 4.5) and (13.5, 4.5). It is drawn after the sheet so that its two inner
    // edges stay visible.
    QPainterPath corner;
    corner.moveTo(right - fold, top);
    corner.lineTo(right - fold, top + fold);
    corner.lineTo(right, top + fold);
    corner.closeSubpath();
    p.setPen(QPen(paper.outline, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(QColor(0xc9, 0xd2, 0xdc));
    p.drawPath(corner);
}

} // namespace

QImage drawClose()
{
    QImage img = canvas(16, 16);
    QPainter p;
    beginPaint(p, img);
    shade(p, cross(16, 3.6, 3.0), greyBlue);
    // The painter ends before finish() reads the image, so that all painting has reached it. The
    // other drawings keep the same order.
    p.end();
    return finish(img);
}

QImage drawDelete()
{
    QImage img = canvas(24, 24);
    QPainter p;
    beginPaint(p, img);
    shade(p, cross(24, 4.8, 4.6), red);
    p.end();
    return finish(img);
}

QImage drawAdd()
{
    QImage img = canvas(24, 24);
    QPainter p;
    beginPaint(p, img);
    QPainterPath vertical, horizontal;
    vertical.addRoundedRect(QRectF(9.5, 3.5, 5.0, 17.0), 1.0, 1.0);
    horizontal.addRoundedRect(QRectF(3.5, 9.5, 17.0, 5.0), 1.0, 1.0);
    // Both bars are centred on 12 and span 3.5 to 20.5. Uniting them keeps the outline from
    // crossing the middle of the plus.
    shade(p, vertical.united(horizontal).simplified(), blue);
    p.end();
    return finish(img);
}

QImage drawUp()
{
    QImage img = canvas(16, 16);
    QPainter p;
    beginPaint(p, img);
    shade(p, arrowUp(), green);
    p.end();
    return finish(img);
}

QImage drawDown()
{
    QImage img = canvas(16, 16);
    QPainter p;
    beginPaint(p, img);
    // The same arrow turned upside down; the light still falls from above.
    const QTransform flip(1, 0, 0, -1, 0, 16);
    // The transform maps y to 16 - y, so the tip moves from 1.5 to 14.5. It is applied to the path
    // and not to the painter, because shade() takes its gradient from the bounding box and would
    // otherwise be flipped as well.
    shade(p, flip.map(arrowUp()), green);
    p.end();
    return finish(img);
}

QImage drawStop()
{
    QImage img = canvas(16, 16);
    QPainter p;
    beginPaint(p, img);
    QPainterPath square;
    square.addRoundedRect(QRectF(3.5, 3.5, 9.0, 9.0), 1.5, 1.5);
    shade(p, square, blue);
    p.end();
    return finish(img);
}

QImage drawPlay()
{
    QImage img = canvas(16, 16);
    QPainter p;
    beginPaint(p, img);
    QPainterPath triangle;
    triangle.moveTo(4.5, 2.5);
    triangle.lineTo(13.5, 8.0);
    triangle.lineTo(4.5, 13.5);
    triangle.closeSubpath();
    shade(p, triangle, blue);
    p.end();
    return finish(img);
}

QImage drawHelp()
{
    QImage img = canvas(16, 16);
    QPainter p;
    beginPaint(p, img);

    // The glow starts above and to the left of the disc's centre, which makes the disc look round.
    // The farthest point of the disc is about 11 away, so the darkest colour is reached just at
    // the lower right edge.
    QRadialGradient glow(QPointF(6.0, 4.5), 11.0);
    glow.setColorAt(0.0, QColor(0xa8, 0xd2, 0xff));
    glow.setColorAt(0.45, QColor(0x3b, 0x80, 0xdc));
    glow.setColorAt(1.0, QColor(0x17, 0x4c, 0xa0));
    p.setBrush(glow);
    p.setPen(QPen(QColor(0x14, 0x3f, 0x85), 1.0));
    p.drawEllipse(QPointF(8.0, 8.0), 7.0, 7.0);

    QPainterPath hook;
    // The hook starts at the left of this box, runs clockwise over the top for 225 degrees to the
    // lower right, near (9.2, 7.7), and then curves back to the middle at y = 9.6. The negative
    // sweep is what makes it clockwise.
    const QRectF bow(5.6, 3.4, 4.8, 4.6);
    hook.arcMoveTo(bow, 165.0);
    hook.arcTo(bow, 165.0, -225.0);
    hook.quadTo(QPointF(8.0, 8.4), QPointF(8.0, 9.6));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The dot's top is at 10.8, which leaves a gap of 1.2 below the hook.
    p.drawEllipse(QPointF(8.0, 11.9), 1.1, 1.1);
    p.end();
    return finish(img);
}

QImage drawNew()
{
    QImage img = canvas(16, 16);
    QPainter p;
    beginPaint(p, img);
    drawPage(p, 3.5, 1.5, 13.5, 14.5, 3.0);

    // The "new" sparkle over the top left corner of the sheet.
    QPainterPath star;
    const QPointF c(4.5, 4.5);
    const qreal outer = 4.0, inner = 1.3;
    // Eight corners at steps of 45 degrees, even ones on the outer radius and odd ones on the
    // inner, make four points. Starting at -90 degrees puts the first at the top: i = 0 gives
    // (4.5, 0.5), i = 1 about (5.42, 3.58).
    for (int i = 0; i < 8; ++i) {
        const qreal r = (i % 2) ? inner : outer;
        const qreal a = i * M_PI / 4.0 - M_PI / 2.0;
        const QPointF pt(c.x() + r * qCos(a), c.y() + r * qSin(a));
        i ? star.lineTo(pt) : star.moveTo(pt);
    }
    star.closeSubpath();
    // The gradient's radius equals the outer one, so the darkest gold falls on the tips.
    QRadialGradient gold(c, outer);
    gold.setColorAt(0.0, QColor(0xff, 0xfb, 0xd8));
    gold.setColorAt(0.5, QColor(0xff, 0xd8, 0x3a));
    gold.setColorAt(1.0, QColor(0xf0, 0xa0, 0x10));
    p.setBrush(gold);
    p.setPen(QPen(QColor(0xb0, 0x70, 0x00), 0.8, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(star);
    p.end();
    return finish(img);
}

QImage drawEdit()
{
    QImage img = canvas(16, 16);
    QPainter p;
    beginPaint(p, img);
    drawPage(p, 1.5, 1.5, 11.5, 14.5, 3.0);

    // Lines of writing.
    p.setPen(QPen(QColor(0x9a, 0xa8, 0xb8), 1.0, Qt::SolidLine, Qt::FlatCap));
    // Each y is the middle of a pixel row, so a line fills exactly one row. Only the first line,
    // at 5.5, passes the y < 6 test and ends at 7 instead of 9.
    for (qreal y : {5.5, 7.5, 9.5, 11.5})
        p.drawLine(QPointF(3.0, y), QPointF(y < 6 ? 7.0 : 9.0, y));

    // The pen, lying from the lower left to the upper right, drawn along
    // the x axis and then turned into place.
    p.save();
    // The move must come before the turn: it makes (5.2, 14.2) the pen's tip and the pivot. With y
    // growing downwards, -45 degrees points the x axis to the upper right, so the far end at 14
    // lands near (15.1, 4.3).
    p.translate(5.2, 14.2);
    p.rotate(-45.0);
    // Along the x axis the cone takes 0 to 3.4, the wooden body 3.4 to 11.4 and the end piece the
    // last 2.6. The body's length is derived from the others, so changing len alone stretches only
    // the body.
    const qreal w = 3.6, len = 14.0, tip = 3.4;
    QPainterPath body;
    body.addRect(QRectF(tip, -w / 2, len - tip - 2.6, w));
    // The gradient runs across the pen's thickness and turns with it, since it is given in the
    // rotated coordinates.
    QLinearGradient wood(QPointF(0, -w / 2), QPointF(0, w / 2));
    wood.setColorAt(0.0, QColor(0xff, 0xd8, 0x5a));
    wood.setColorAt(1.0, QColor(0xe0, 0x8a, 0x10));
    p.setPen(QPen(QColor(0x8a, 0x52, 0x00), 0.8, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(wood);
    p.drawPath(body);

    QPainterPath cone;
    cone.moveTo(0.0, 0.0);
    cone.lineTo(tip, -w / 2);
    cone.lineTo(tip, w / 2);
    cone.closeSubpath();
    p.setBrush(QColor(0xf2, 0xd9, 0xb0));
    p.drawPath(cone);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x30, 0x30));
    QPainterPath lead;
    // The lead overlaps the cone's tip by 0.2 and is slightly wider than the cone at 1.3, so it is
    // painted after it.
    lead.moveTo(-0.2, 0.0);
    lead.lineTo(1.3, -0.75);
    lead.lineTo(1.3, 0.75);
    lead.closeSubpath();
    p.drawPath(lead);

    p.setPen(QPen(QColor(0x8a, 0x3a, 0x40), 0.8));
    p.setBrush(QColor(0xf0, 0x8a, 0x96));
    p.drawRect(QRectF(len - 2.6, -w / 2, 2.6, w));
    p.restore();
    p.end();
    return finish(img);
}

QImage drawFind()
{
    QImage img = canvas(16, 16);
    QPainter p;
    beginPaint(p, img);

    // Binoculars seen from the front: two barrels joined by a bridge.
    QPainterPath body;
    for (qreal cx : {4.25, 11.75}) {
        QPainterPath barrel, eyepiece;
        barrel.addRoundedRect(QRectF(cx - 3.25, 5.5, 6.5, 9.0), 2.0, 2.0);
        eyepiece.addRoundedRect(QRectF(cx - 2.0, 1.5, 4.0, 5.0), 1.0, 1.0);
        body = body.united(barrel).united(eyepiece);
    }
    // The barrels span 1.0 to 7.5 and 8.5 to 15.0. The bridge from 7.0 to 9.0 reaches half a pixel
    // into each, which joins everything into one outline.
    QPainterPath bridge;
    bridge.addRect(QRectF(7.0, 4.5, 2.0, 4.0));
    body = body.united(bridge).simplified();
    shade(p, body, Shading{QColor(0x78, 0x80, 0x8a), QColor(0x22, 0x26, 0x2b),
                           QColor(0x12, 0x14, 0x17), 1.0, 90});

    // The lenses come after shade(), which would otherwise paint over them. Each glow is centred a
    // little up and left of its lens, as light from above would fall.
    for (qreal cx : {4.25, 11.75}) {
        QRadialGradient glass(QPointF(cx - 0.8, 10.6), 3.2);
        glass.setColorAt(0.0, QColor(0xe6, 0xf4, 0xff));
        glass.setColorAt(0.5, QColor(0x5f, 0xa4, 0xe0));
        glass.setColorAt(1.0, QColor(0x1d, 0x4f, 0x8a));
        p.setPen(Qt::NoPen);
        p.setBrush(glass);
        p.drawEllipse(QPointF(cx, 11.25), 2.1, 2.1);
    }
    p.end();
    return finish(img);
}

QImage drawConnect()
{
    QImage img = canvas(16, 16);
    QPainter p;
    beginPaint(p, img);

    // Cable first, so the plug body covers its end.
    QPainterPath cable;
    // The cable starts at y = 12, inside the relief that ends at 12.5, so no gap shows between
    // them.
    cable.moveTo(8.0, 12.0);
    cable.cubicTo(QPointF(8.0, 15.0), QPointF(11.0, 14.0), QPointF(15.5, 14.5));
    p.setPen(QPen(QColor(0x1d, 0x20, 0x24), 2.0, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(cable);

    // Two round pins.
    const Shading metal{QColor(0xf4, 0xf4, 0xf0), QColor(0x9c, 0xa0, 0xa4), QColor(0x55, 0x5a, 0x60), 1.0, 0};
    // The pins sit evenly about x = 8. They reach down to 6.5, one pixel below the top of the
    // housing, which hides their lower rounded ends.
    for (qreal x : {4.5, 9.5}) {
        QPainterPath pin;
        pin.addRoundedRect(QRectF(x, 0.5, 2.0, 6.0), 1.0, 1.0);
        shade(p, pin, metal);
    }

    // Body with a strain relief at the bottom.
    QPainterPath housing, relief;
    housing.addRoundedRect(QRectF(2.5, 5.5, 11.0, 5.0), 2.0, 2.0);
    // The relief begins half a pixel inside the housing, which ends at 10.5, so the union has no
    // seam.
    relief.moveTo(5.5, 10.0);
    relief.lineTo(10.5, 10.0);
    relief.lineTo(9.5, 12.5);
    relief.lineTo(6.5, 12.5);
    relief.closeSubpath();
    shade(p, housing.united(relief).simplified(),
          Shading{QColor(0x8a, 0x92, 0x9c), QColor(0x2c, 0x31, 0x37), QColor(0x16, 0x19, 0x1c), 1.0, 120});
    p.end();
    return finish(img);
}
