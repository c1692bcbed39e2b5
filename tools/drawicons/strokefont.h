#ifndef DRAWICONS_STROKEFONT_H
#define DRAWICONS_STROKEFONT_H

#include <QPainterPath>
#include <QString>

// A small geometric capital alphabet built from straight strokes and arcs,
// so the lettering of the logo needs no installed font and comes out the
// same on every machine. Knows the letters A C E F H I K L M N O R T U V.
struct StrokeFont
{
    qreal capHeight = 10.0;   // from baseline to the top of the strokes
    qreal stroke = 1.5;       // stroke thickness
    qreal tracking = 1.0;     // extra space between letters

    // The filled outline of `text` with its top left corner at (0, 0).
    QPainterPath text(const QString &text) const;
    // The width text() covers.
    qreal width(const QString &text) const;
};

#endif // DRAWICONS_STROKEFONT_H
