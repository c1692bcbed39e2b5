// A black lattice radio mast sending out waves, on a transparent ground.
// It is shown scaled down to a quarter, so no line is thinner than 4 pixels.
#include "paint.h"

#include <iterator>

namespace {

const QColor ink(0x0a, 0x0a, 0x0a);

// x of the left and right leg at height y: the tower narrows linearly from
// its base to the top platform.
const qreal topY = 112.0, baseY = 312.0;
const qreal topHalf = 10.0, baseHalf = 52.0;
const qreal cx = 120.0;

qreal halfWidth(qreal y)
{
    return topHalf + (baseHalf - topHalf) * (y - topY) / (baseY - topY);
}

} // namespace

QImage drawAntenna()
{
    QImage img = canvas(240, 320);
    QPainter p;
    beginPaint(p, img);

    // Legs.
    QPainterPath legs;
    legs.moveTo(cx - baseHalf, baseY);
    legs.lineTo(cx - topHalf, topY);
    legs.moveTo(cx + baseHalf, baseY);
    legs.lineTo(cx + topHalf, topY);
    p.setPen(QPen(ink, 8.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(legs);

    // Sections get taller towards the base, as the tower gets wider.
    const qreal levels[] = {topY, 140.0, 174.0, 214.0, 260.0, baseY};
    QPainterPath struts, braces;
    for (int i = 0; i + 1 < int(std::size(levels)); ++i) {
        const qreal y0 = levels[i], y1 = levels[i + 1];
        struts.moveTo(cx - halfWidth(y1), y1);
        struts.lineTo(cx + halfWidth(y1), y1);
        braces.moveTo(cx - halfWidth(y0), y0);
        braces.lineTo(cx + halfWidth(y1), y1);
        braces.moveTo(cx + halfWidth(y0), y0);
        braces.lineTo(cx - halfWidth(y1), y1);
    }
    p.setPen(QPen(ink, 5.0, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(struts);
    p.setPen(QPen(ink, 4.0, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(braces);

    // Platform, footing and the aerial on top.
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRect(QRectF(cx - 22.0, topY - 6.0, 44.0, 8.0));
    p.drawRect(QRectF(cx - baseHalf - 14.0, baseY, 2 * baseHalf + 28.0, 7.0));
    p.drawRect(QRectF(cx - 4.0, 62.0, 8.0, topY - 62.0));
    p.drawRect(QRectF(cx - 12.0, 88.0, 24.0, 5.0));

    const QPointF source(cx, 62.0);
    p.drawEllipse(source, 11.0, 11.0);

    // Waves on both sides, fading with distance.
    const qreal radii[] = {34.0, 62.0, 90.0};
    const int alpha[] = {255, 215, 170};
    const qreal width[] = {8.0, 8.0, 7.0};
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        QColor c = ink;
        c.setAlpha(alpha[i]);
        p.setPen(QPen(c, width[i], Qt::SolidLine, Qt::RoundCap));
        const qreal r = radii[i];
        const QRectF ring(source.x() - r, source.y() - r, 2 * r, 2 * r);
        p.drawArc(ring, -38 * 16, 76 * 16);
        p.drawArc(ring, 142 * 16, 76 * 16);
    }
    p.end();
    return finish(img);
}
