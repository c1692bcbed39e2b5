// The maker's mark and word-mark. The mark is a rounded blue badge with a
// white V opening upwards like a beam, and an amber transmitter dot inside
// it; at logo size two waves rise from the dot.
#include "paint.h"
#include "strokefont.h"

#include <QLinearGradient>

namespace {

const QColor navy(0x16, 0x33, 0x5c);
const QColor amber(0xf2, 0xa3, 0x2c);

void paintMark(QPainter &p, const QRectF &box, bool waves)
{
    const qreal s = box.width();
    auto at = [&](qreal x, qreal y) { return QPointF(box.left() + x * s, box.top() + y * s); };

    QLinearGradient deep(box.topLeft(), box.bottomRight());
    deep.setColorAt(0.0, QColor(0x3c, 0x82, 0xd0));
    deep.setColorAt(1.0, QColor(0x12, 0x33, 0x66));
    QPainterPath badge;
    badge.addRoundedRect(box, 0.22 * s, 0.22 * s);
    p.setPen(QPen(QColor(0x0d, 0x25, 0x48), qMax<qreal>(1.0, s / 40.0)));
    p.setBrush(deep);
    p.drawPath(badge);

    // Soft sheen over the upper half.
    p.save();
    p.setClipPath(badge);
    QLinearGradient sheen(at(0, 0), at(0, 0.55));
    sheen.setColorAt(0.0, QColor(255, 255, 255, 70));
    sheen.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sheen);
    p.drawRect(QRectF(at(0, 0), at(1, 0.55)));
    p.restore();

    QPainterPath vee;
    vee.moveTo(at(0.22, 0.22));
    vee.lineTo(at(0.50, 0.80));
    vee.lineTo(at(0.78, 0.22));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 0.15 * s, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPath(vee);

    const QPointF dot = at(0.5, waves ? 0.42 : 0.36);
    if (waves) {
        p.setPen(QPen(amber, 0.045 * s, Qt::SolidLine, Qt::RoundCap));
        for (qreal r : {0.14, 0.23}) {
            const QRectF ring(dot.x() - r * s, dot.y() - r * s, 2 * r * s, 2 * r * s);
            p.drawArc(ring, 55 * 16, 70 * 16);
        }
    }
    p.setPen(Qt::NoPen);
    p.setBrush(amber);
    p.drawEllipse(dot, 0.085 * s, 0.085 * s);
}

} // namespace

QImage drawVelmoraMark16()
{
    QImage img = canvas(16, 16);
    QPainter p;
    beginPaint(p, img);
    paintMark(p, QRectF(0.5, 0.5, 15.0, 15.0), false);
    p.end();
    return finish(img);
}

QImage drawVelmoraLogo()
{
    QImage img = canvas(320, 73);
    QPainter p;
    beginPaint(p, img);

    StrokeFont word;
    word.capHeight = 34.0;
    word.stroke = 6.4;
    word.tracking = 5.0;
    const QString name = QStringLiteral("VELMORA");
    const qreal wordWidth = word.width(name);

    // Mark and lettering together, centred in the picture.
    const qreal markSize = 56.0, gap = 16.0;
    const qreal left = qRound((320.0 - markSize - gap - wordWidth) / 2) + 0.5;
    const qreal top = 8.5;
    paintMark(p, QRectF(left, top, markSize, markSize), true);

    const qreal textLeft = left + markSize + gap;
    QPainterPath lettering = word.text(name);
    lettering.translate(textLeft, top + 1.0);
    QLinearGradient ink(QPointF(0, top), QPointF(0, top + word.capHeight));
    ink.setColorAt(0.0, QColor(0x25, 0x4d, 0x85));
    ink.setColorAt(1.0, navy);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(lettering);

    // The tagline under the name, followed by an amber rule out to the
    // name's right edge.
    StrokeFont small;
    small.capHeight = 9.0;
    small.stroke = 1.7;
    small.tracking = 3.4;
    const QString tagline = QStringLiteral("FUNKTECHNIK");
    QPainterPath tag = small.text(tagline);
    const qreal tagTop = top + markSize - small.capHeight;
    tag.translate(textLeft + 1.0, tagTop);
    p.setBrush(QColor(0x5a, 0x6a, 0x7e));
    p.drawPath(tag);

    const qreal ruleLeft = textLeft + 1.0 + small.width(tagline) + 7.0;
    p.setBrush(amber);
    p.drawRect(QRectF(ruleLeft, tagTop + 3.5, textLeft + wordWidth - ruleLeft, 2.0));
    p.end();
    return finish(img);
}
