// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "announcer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QWidget>

namespace {

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
// The status bar object the notifications sit in: no place on the screen,
// the pane its parent, the notifications still kept its children.
class StatusBarInterface : public QAccessibleObject
{
public:
    StatusBarInterface(QObject *bar, const LinesAnnouncer *owner, const QList<QObject *> *kept)
        : QAccessibleObject(bar), announcer(owner), notes(kept)
    {
    }

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(announcer->pane());
    }
    QAccessibleInterface *child(int index) const override
    {
        return index >= 0 && index < notes->size()
                   ? QAccessible::queryAccessibleInterface(notes->at(index))
                   : nullptr;
    }
    int childCount() const override { return int(notes->size()); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(notes->indexOf(child->object())) : -1;
    }
    QString text(QAccessible::Text) const override { return QString(); }
    QAccessible::Role role() const override { return QAccessible::StatusBar; }
    QAccessible::State state() const override { return {}; }

private:
    const LinesAnnouncer *announcer;
    const QList<QObject *> *notes;
};

// The notification object a screen reader sees: no children, no place on
// the screen, its name the announcement, the status bar object its parent.
// Each announcement is an object of its own: the accessibility bus keeps the
// name it has read once, and Qt's name-change signal does not carry the
// new one, so a screen reader would hear the first announcement forever.
// It must still be there when the screen reader comes to ask for its name,
// which may be after the next announcement: a few are kept.
class NotificationInterface : public QAccessibleObject
{
public:
    NotificationInterface(QObject *note, QObject *statusBar, const QString &text)
        : QAccessibleObject(note), bar(statusBar), message(text)
    {
    }

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(bar);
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
    QObject *bar;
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

// The first run of non-white-space characters.
QStringView firstWord(QStringView line)
{
    qsizetype start = 0;
    while (start < line.size() && line.at(start).isSpace())
        ++start;
    qsizetype end = start;
    while (end < line.size() && !line.at(end).isSpace())
        ++end;
    return line.mid(start, end - start);
}

} // namespace

void LinesAnnouncer::Gathered::add(QStringView line)
{
    if (firstCount < SpokenLines) {
        if (firstCount > 0)
            first += QLatin1Char('\n');
        first += line;
        ++firstCount;
    }
    ++count;
    last = line.toString();
}

void LinesAnnouncer::Gathered::add(const QString &lines, int lineCount)
{
    if (firstCount < SpokenLines) {
        const int take = qMin(lineCount, SpokenLines - firstCount);
        if (firstCount > 0)
            first += QLatin1Char('\n');
        first += leadingLines(lines, take);
        firstCount += take;
    }
    count += lineCount;
    last = lines.mid(lines.lastIndexOf(QLatin1Char('\n')) + 1);
}

LinesAnnouncer::LinesAnnouncer(QWidget *pane) : QObject(pane)
{
    for (QTimer *timer : {&gather, &replyDue, &quiet})
        timer->setSingleShot(true);
    quiet.setInterval(QuietMs);
    connect(&gather, &QTimer::timeout, this, &LinesAnnouncer::announce);
    connect(&replyDue, &QTimer::timeout, this, &LinesAnnouncer::announceReply);
    connect(&quiet, &QTimer::timeout, this, &LinesAnnouncer::quietened);
}

QWidget *LinesAnnouncer::pane() const
{
    return static_cast<QWidget *>(parent());
}

bool LinesAnnouncer::isReplyTo(QStringView line, QStringView command)
{
    const QStringView word = firstWord(line);
    return !word.isEmpty() && (word == command || word == u"ERR");
}

void LinesAnnouncer::commandSent(const QString &command)
{
    if (!QAccessible::isActive())
        return;
    // The operator wants to hear the reply to this command, and at once; a
    // reply still awaited for an earlier one is not told apart any more.
    replyWord = firstWord(command).toString();
    reply.clear();
    replyDue.stop();
}

void LinesAnnouncer::linesShown(const QString &lines, int count)
{
    // A flood with nobody listening costs this test, nothing more.
    if (count <= 0 || !QAccessible::isActive())
        return;

    const int before = others.count;
    if (replyWord.isEmpty())
        others.add(lines, count);
    else
        sortOut(lines);
    if (reply.count > 0 && !replyDue.isActive())
        replyDue.start(ReplyDelayMs);
    if (others.count > before) {
        quiet.start();
        scheduleSummary();
    }
}

// Each line to the reply or to the others.
void LinesAnnouncer::sortOut(const QString &lines)
{
    const QStringView all(lines);
    qsizetype start = 0;
    while (start <= all.size()) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = all.size();
        const QStringView line = all.mid(start, end - start);
        if (isReplyTo(line, replyWord))
            reply.add(line);
        else
            others.add(line);
        start = end + 1;
    }
}

// The others are spoken once they have been gathered for GatherDelayMs,
// and no sooner than the pause after the last announcement.
void LinesAnnouncer::scheduleSummary()
{
    if (gather.isActive())
        return;
    qint64 delay = GatherDelayMs;
    if (sinceAnnounced.isValid())
        delay = qMax(delay, pauseMs - sinceAnnounced.elapsed());
    gather.start(int(delay));
}

// No line for QuietMs: the flood is over, and what came since the last
// summary is spoken as soon as the first pause after the last announcement
// allows.
void LinesAnnouncer::quietened()
{
    if (others.count == 0 || !gather.isActive())
        return;
    const qint64 soonest = sinceAnnounced.isValid()
                               ? qMax<qint64>(0, FirstPauseMs - sinceAnnounced.elapsed())
                               : 0;
    if (gather.remainingTime() > soonest)
        gather.start(int(soonest));
}

void LinesAnnouncer::announceReply()
{
    if (reply.count == 0)
        return;
    QString text;
    if (reply.count <= SpokenLines) {
        text = reply.first;
        text.replace(QLatin1Char('\n'), QStringLiteral(". "));
    } else {
        // One arg() call: a line holding "%2" must stay as it is.
        text = QStringLiteral("%1. Und %2 weitere Zeilen")
                   .arg(leadingLines(reply.first, 1), QString::number(reply.count - 1));
    }
    replyWord.clear();
    reply.clear();
    // The lines gathered meanwhile are told after a pause, from the first
    // again: the operator is at the console.
    pauseMs = FirstPauseMs;
    speak(text);
    if (gather.isActive() && gather.remainingTime() < FirstPauseMs)
        gather.start(FirstPauseMs);
}

void LinesAnnouncer::announce()
{
    if (others.count == 0)
        return;
    // A reply about to be spoken goes first.
    if (replyDue.isActive()) {
        gather.start(replyDue.remainingTime() + FirstPauseMs);
        return;
    }
    QString text;
    if (others.count <= SpokenLines) {
        text = others.first;
        text.replace(QLatin1Char('\n'), QStringLiteral(". "));
    } else {
        text = QStringLiteral("%1 neue Zeilen, zuletzt: %2")
                   .arg(QString::number(others.count), others.last);
    }

    // Summaries that follow one another close on grow further apart; after
    // a quiet spell the next burst is spoken soon again.
    const bool close = sinceAnnounced.isValid()
                       && sinceAnnounced.elapsed() < pauseMs + qint64(GatherDelayMs) * 2;
    pauseMs = close ? qBound(qint64(FirstPauseMs), pauseMs * 2, qint64(LongestPauseMs))
                    : FirstPauseMs;
    others.clear();
    speak(text);
}

void LinesAnnouncer::speak(const QString &text)
{
    sinceAnnounced.start();
    lastMessage = text;

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(pane(), text);
    QAccessible::updateAccessibility(&event);
#else
    if (!statusBar) {
        statusBar = new QObject(this);
        QAccessible::registerAccessibleInterface(new StatusBarInterface(statusBar, this, &notes));
    }
    if (notes.size() >= KeptNotes)
        delete notes.takeFirst();
    QObject *note = new QObject(this);
    notes.append(note);
    auto *iface = new NotificationInterface(note, statusBar, text);
    QAccessible::registerAccessibleInterface(iface);
    QAccessibleEvent shown(iface, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
#endif
}
