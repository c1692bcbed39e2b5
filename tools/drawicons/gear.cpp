// The grey gear wheel of the application icon, for any square size.
#include "paint.h"

#include <QRadialGradient>
#include <QtMath>

namespace {

QPainterPath gearOutline(qreal c, qreal outer, qreal root, int teeth)
{
    // Each tooth is a trapezoid: wide at the root circle, narrower on top.
    const qreal pitch = 2 * M_PI / teeth;
    QPainterPath path;
    for (int i = 0; i < teeth; ++i) {
        const qreal a = i * pitch - M_PI / 2;
        const qreal pts[][2] = {
            {a - 0.25 * pitch, root}, {a - 0.15 * pitch, outer},
            {a + 0.15 * pitch, outer}, {a + 0.25 * pitch, root},
        };
        for (int k = 0; k < 4; ++k) {
            const QPointF pt(c + pts[k][1] * qCos(pts[k][0]), c + pts[k][1] * qSin(pts[k][0]));
            (i == 0 && k == 0) ? path.moveTo(pt) : path.lineTo(pt);
        }
        // Along the root circle to the next tooth.
        const int steps = 6;
        for (int s = 1; s < steps; ++s) {
            const qreal b = a + 0.25 * pitch + s * 0.5 * pitch / steps;
            path.lineTo(c + root * qCos(b), c + root * qSin(b));
        }
    }
    path.closeSubpath();
    return path;
}

} // namespace

QImage drawGear(int size)
{
    QImage img = canvas(size, size);
    QPainter p;
    beginPaint(p, img);

    const qreal c = size / 2.0;
    const qreal line = qMax<qreal>(1.0, size / 40.0);
    const qreal outer = size / 2.0 - line / 2 - (size >= 48 ? size / 64.0 : 0.0);
    const qreal root = outer * 0.76;
    const qreal hole = outer * (size <= 24 ? 0.30 : 0.26);

    QPainterPath wheel = gearOutline(c, outer, root, 8);
    QPainterPath bore;
    bore.addEllipse(QPointF(c, c), hole, hole);
    wheel = wheel.subtracted(bore);

    QLinearGradient steel(QPointF(0, 0), QPointF(size, size));
    steel.setColorAt(0.0, QColor(0xe4, 0xe6, 0xe8));
    steel.setColorAt(0.5, QColor(0xa9, 0xad, 0xb2));
    steel.setColorAt(1.0, QColor(0x6c, 0x71, 0x77));
    p.setBrush(steel);
    p.setPen(QPen(QColor(0x45, 0x4a, 0x50), line, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(wheel);

    // A raised hub ring, lit from the top left, from 32 pixels up.
    if (size >= 32) {
        const qreal hub = outer * 0.52;
        QLinearGradient rim(QPointF(c - hub, c - hub), QPointF(c + hub, c + hub));
        rim.setColorAt(0.0, QColor(0x6c, 0x71, 0x77));
        rim.setColorAt(1.0, QColor(0xf4, 0xf5, 0xf6));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QBrush(rim), qMax<qreal>(1.0, size / 48.0)));
        p.drawEllipse(QPointF(c, c), hub, hub);
    }
    p.end();
    return finish(img);
}
