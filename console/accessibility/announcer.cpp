// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "announcer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QWidget>

namespace {

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
// The notification object a screen reader sees: no children, no place on
// the screen, its name the announcement, the pane its parent. Each
// announcement is an object of its own: the accessibility bus keeps the
// name it has read once, and Qt's name-change signal does not carry the
// new one, so a screen reader would hear the first announcement forever.
class NotificationInterface : public QAccessibleObject
{
public:
    NotificationInterface(QObject *note, const LinesAnnouncer *owner, const QString &text)
        : QAccessibleObject(note), announcer(owner), message(text)
    {
    }

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(announcer->pane());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? message : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override { return {}; }

private:
    const LinesAnnouncer *announcer;
    const QString message;
};
#endif

// Up to `count` lines from the start of `text`, newline-separated.
QString leadingLines(const QString &text, int count)
{
    qsizetype end = -1;
    for (int i = 0; i < count; ++i) {
        end = text.indexOf(QLatin1Char('\n'), end + 1);
        if (end < 0)
            return text;
    }
    return text.left(end);
}

} // namespace

LinesAnnouncer::LinesAnnouncer(QWidget *pane) : QObject(pane)
{
    gather.setSingleShot(true);
    connect(&gather, &QTimer::timeout, this, &LinesAnnouncer::announce);
}

QWidget *LinesAnnouncer::pane() const
{
    return static_cast<QWidget *>(parent());
}

void LinesAnnouncer::commandSent()
{
    if (!QAccessible::isActive())
        return;
    // What was still gathered belongs to before the command; the operator
    // wants to hear the reply, and at once.
    awaitingReply = true;
    heard = 0;
    firstLines.clear();
    firstCount = 0;
    pauseMs = 0;
    gather.stop();
}

void LinesAnnouncer::linesShown(const QString &lines, int count)
{
    // A flood with nobody listening costs this test, nothing more.
    if (count <= 0 || !QAccessible::isActive())
        return;

    if (firstCount < SpokenLines) {
        const int take = qMin(count, SpokenLines - firstCount);
        if (firstCount > 0)
            firstLines += QLatin1Char('\n');
        firstLines += leadingLines(lines, take);
        firstCount += take;
    }
    heard += count;
    lastLine = lines.mid(lines.lastIndexOf(QLatin1Char('\n')) + 1);

    if (gather.isActive())
        return;
    qint64 delay = awaitingReply ? ReplyDelayMs : GatherDelayMs;
    if (sinceAnnounced.isValid())
        delay = qMax(delay, pauseMs - sinceAnnounced.elapsed());
    gather.start(int(delay));
}

void LinesAnnouncer::announce()
{
    if (heard == 0)
        return;
    QString text;
    if (heard <= SpokenLines) {
        text = firstLines;
        text.replace(QLatin1Char('\n'), QStringLiteral(". "));
    } else if (awaitingReply) {
        // One arg() call: a line holding "%2" must stay as it is.
        text = QStringLiteral("%1. Und %2 weitere Zeilen")
                   .arg(leadingLines(firstLines, 1), QString::number(heard - 1));
    } else {
        text = QStringLiteral("%1 neue Zeilen, zuletzt: %2").arg(QString::number(heard), lastLine);
    }

    // Summaries that follow one another close on grow further apart; after
    // a quiet spell the next burst is spoken soon again.
    const bool close = sinceAnnounced.isValid()
                       && sinceAnnounced.elapsed() < pauseMs + qint64(GatherDelayMs) * 2;
    pauseMs = close ? qBound(qint64(FirstPauseMs), pauseMs * 2, qint64(LongestPauseMs))
                    : FirstPauseMs;
    sinceAnnounced.start();
    awaitingReply = false;
    heard = 0;
    firstLines.clear();
    firstCount = 0;
    lastMessage = text;

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(pane(), text);
    QAccessible::updateAccessibility(&event);
#else
    // The previous one goes now: a screen reader has read it by the time
    // the next is due.
    delete note;
    note = new QObject(this);
    auto *iface = new NotificationInterface(note, this, text);
    QAccessible::registerAccessibleInterface(iface);
    QAccessibleEvent shown(iface, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
#endif
}
