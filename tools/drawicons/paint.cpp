/*
 * Holds the painting steps the icon drawings share. A drawing takes a blank image from canvas(),
 * opens a painter on it with beginPaint(), adds shapes with shade() or its own calls, ends the
 * painter and passes the image through finish(). The image is premultiplied while it is painted on
 * and straight only afterwards.
 */
#include "paint.h"

#include <QLinearGradient>
#include <QPainterPathStroker>

QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so without this fill stray colours would show around
    // the shape.
    img.fill(Qt::transparent);
    return img;
}

QImage finish(const QImage &painted)
{
    return painted.convertToFormat(QImage::Format_ARGB32);
}

void beginPaint(QPainter &p, QImage &img)
{
    p.begin(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::NoBrush);
}

void shade(QPainter &p, const QPainterPath &shape, const Shading &s)
{
    const QRectF box = shape.boundingRect();

    QLinearGradient body(box.topLeft(), box.bottomLeft());
    body.setColorAt(0.0, s.light);
    body.setColorAt(1.0, s.dark);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawPath(shape);

    // Highlight: a wide pen clipped to the shape leaves a rim just inside
    // the edge; it fades out towards the bottom.
    if (s.highlightAlpha > 0) {
        QLinearGradient rim(box.topLeft(), box.bottomLeft());
        rim.setColorAt(0.0, QColor(255, 255, 255, s.highlightAlpha));
        rim.setColorAt(0.55, QColor(255, 255, 255, s.highlightAlpha / 4));
        rim.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.save();
        p.setClipPath(shape);
        p.setBrush(Qt::NoBrush);
        // The clip hides the outer half of the pen: an outline width of 1 gives a pen of 4, of
        // which 2 remain inside.
        p.setPen(QPen(QBrush(rim), 2.0 * s.outlineWidth + 2.0, Qt::SolidLine,
                      Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(shape);
        p.restore();
    }

    // The outline comes last, to cover the edge of body and rim.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(s.outline, s.outlineWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(shape);
}

QPainterPath strokeShape(const QPainterPath &centre, qreal width,
                         Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(join);
    stroker.setMiterLimit(6.0);
    return stroker.createStroke(centre).simplified();
}
