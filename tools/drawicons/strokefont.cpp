/*
 * Turns text into one filled path by stroking the centre lines of each letter and setting the
 * letters side by side. letterWidth() gives the proportions and centreLines() the strokes, both
 * scaled to the cap height less one stroke. text() and width() step through the string with the
 * same advance, so a change to one must be made in the other.
 */
#include "strokefont.h"

#include "paint.h"

namespace {

// Width of a letter's centre lines, in units of their height.
qreal letterWidth(QChar c)
{
    switch (c.unicode()) {
    case 'A': return 0.80;
    case 'C': return 0.82;
    case 'E': return 0.52;
    case 'F': return 0.50;
    case 'H': return 0.66;
    // A single upright has no width between centre lines; it still takes up one stroke plus
    // tracking.
    case 'I': return 0.0;
    case 'K': return 0.60;
    case 'L': return 0.48;
    case 'M': return 0.82;
    case 'N': return 0.68;
    case 'O': return 0.94;
    case 'R': return 0.60;
    case 'T': return 0.64;
    case 'U': return 0.64;
    case 'V': return 0.80;
    default: return 0.5;
    }
}

// Centre lines of a letter in a box w wide and h high (y grows downwards).
QPainterPath centreLines(QChar c, qreal w, qreal h)
{
    QPainterPath p;
    switch (c.unicode()) {
    case 'A':
        p.moveTo(0, h); p.lineTo(w / 2, 0); p.lineTo(w, h);
        p.moveTo(w * 0.18, h * 0.64); p.lineTo(w * 0.82, h * 0.64);
        break;
    case 'C':
        // Angles run anticlockwise from three o'clock: 42 to 318 degrees leaves an opening of 84
        // degrees on the right.
        p.arcMoveTo(QRectF(0, 0, w, h), 42);
        p.arcTo(QRectF(0, 0, w, h), 42, 276);
        break;
    case 'E':
        p.moveTo(w, 0); p.lineTo(0, 0); p.lineTo(0, h); p.lineTo(w, h);
        p.moveTo(0, h / 2); p.lineTo(w * 0.88, h / 2);
        break;
    case 'F':
        p.moveTo(w, 0); p.lineTo(0, 0); p.lineTo(0, h);
        p.moveTo(0, h / 2); p.lineTo(w * 0.88, h / 2);
        break;
    case 'H':
        p.moveTo(0, 0); p.lineTo(0, h);
        p.moveTo(w, 0); p.lineTo(w, h);
        p.moveTo(0, h / 2); p.lineTo(w, h / 2);
        break;
    case 'I':
        p.moveTo(0, 0); p.lineTo(0, h);
        break;
    case 'K':
        p.moveTo(0, 0); p.lineTo(0, h);
        p.moveTo(w, 0); p.lineTo(0, h * 0.62);
        p.moveTo(w * 0.32, h * 0.42); p.lineTo(w, h);
        break;
    case 'L':
        p.moveTo(0, 0); p.lineTo(0, h); p.lineTo(w, h);
        break;
    case 'M':
        p.moveTo(0, h); p.lineTo(0, 0); p.lineTo(w / 2, h * 0.68); p.lineTo(w, 0); p.lineTo(w, h);
        break;
    case 'N':
        p.moveTo(0, h); p.lineTo(0, 0); p.lineTo(w, h); p.lineTo(w, 0);
        break;
    case 'O':
        p.addEllipse(QRectF(0, 0, w, h));
        break;
    case 'R': {
        // The bowl is a half circle from the top bar to the middle bar, so its radius is half of
        // mid: h = 10 gives mid 5.4 and r 2.7.
        const qreal mid = h * 0.54, r = mid / 2;
        p.moveTo(0, h); p.lineTo(0, 0); p.lineTo(w - r, 0);
        p.arcTo(QRectF(w - 2 * r, 0, 2 * r, mid), 90, -180);
        p.lineTo(0, mid);
        p.moveTo(w * 0.42, mid); p.lineTo(w, h);
        break;
    }
    case 'T':
        p.moveTo(0, 0); p.lineTo(w, 0);
        p.moveTo(w / 2, 0); p.lineTo(w / 2, h);
        break;
    case 'U': {
        const qreal r = w / 2;
        p.moveTo(0, 0); p.lineTo(0, h - r);
        p.arcTo(QRectF(0, h - 2 * r, w, 2 * r), 180, 180);
        p.lineTo(w, 0);
        break;
    }
    case 'V':
        p.moveTo(0, 0); p.lineTo(w / 2, h); p.lineTo(w, 0);
        break;
    // An unknown character draws nothing but still advances by the default width, which leaves a
    // gap.
    default:
        break;
    }
    return p;
}

} // namespace

QPainterPath StrokeFont::text(const QString &text) const
{
    // Half a stroke lies outside the centre lines at top and bottom, so they are one stroke
    // shorter than the capitals: 34 and 6.4 give 27.6.
    const qreal h = capHeight - stroke;
    // Pointed joins are cut off flat at the cap line and the baseline.
    QPainterPath band;
    // Only the top and bottom of the band are meant to cut. Its width is generous: seven letters
    // at height 34 get 612 units, starting at -34.
    band.addRect(QRectF(-capHeight, 0, capHeight * (text.size() + 2) * 2, capHeight));

    QPainterPath all;
    qreal x = 0;
    for (QChar c : text) {
        const qreal w = letterWidth(c) * h;
        QPainterPath lines = centreLines(c, w, h);
        lines.translate(x + stroke / 2, stroke / 2);
        all.addPath(strokeShape(lines, stroke, Qt::FlatCap, Qt::MiterJoin));
        x += w + stroke + tracking;
    }
    return all.intersected(band).simplified();
}

qreal StrokeFont::width(const QString &text) const
{
    const qreal h = capHeight - stroke;
    qreal x = 0;
    for (QChar c : text)
        x += letterWidth(c) * h + stroke + tracking;
    // The last letter has no tracking after it, and empty text must not give a negative width.
    // With the default sizes "VE" is 9.3 + 6.92 - 1 = 15.22 wide.
    return text.isEmpty() ? 0 : x - tracking;
}
