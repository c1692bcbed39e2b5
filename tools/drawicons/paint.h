#ifndef DRAWICONS_PAINT_H
#define DRAWICONS_PAINT_H

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

// A transparent canvas of w x h pixels to paint on; finish() turns it into
// the straight (non-premultiplied) ARGB32 image that is written out.
QImage canvas(int w, int h);
QImage finish(const QImage &painted);

// A painter with antialiasing on and no pen or brush set.
void beginPaint(QPainter &p, QImage &img);

// The house style of the small icons: a vertical gradient from `light` at the
// top of the shape to `dark` at its bottom, a soft highlight along the inner
// top edge and a thin outline.
struct Shading
{
    QColor light;
    QColor dark;
    QColor outline;
    qreal outlineWidth = 1.0;
    int highlightAlpha = 150;
};
void shade(QPainter &p, const QPainterPath &shape, const Shading &s);

// The outline of a stroked centre line, as a fillable shape.
QPainterPath strokeShape(const QPainterPath &centre, qreal width,
                         Qt::PenCapStyle cap = Qt::FlatCap,
                         Qt::PenJoinStyle join = Qt::MiterJoin);

// The pictures, each returned as finished ARGB32.
QImage drawClose();
QImage drawConnect();
QImage drawUp();
QImage drawDown();
QImage drawStop();
QImage drawPlay();
QImage drawAdd();
QImage drawDelete();
QImage drawEdit();
QImage drawFind();
QImage drawHelp();
QImage drawNew();
QImage drawVelmoraMark16();
QImage drawVelmoraLogo();
QImage drawAntenna();
QImage drawGear(int size);

#endif // DRAWICONS_PAINT_H
