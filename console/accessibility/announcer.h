// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef ANNOUNCER_H
#define ANNOUNCER_H

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QTimer>

class QWidget;

// Speaks new lines of the events pane to a screen reader, which ignores the
// pane's own text events while the pane has no focus.
//
// The reply to the command just sent is spoken at once. The server answers
// a command with lines that start with the command's word ("REG ok: PS" to
// "REG PS", the four "STATUS ..." lines to "STATUS") or with "ERR": those
// are the reply, even in the middle of a flood of other lines. Every other
// line is gathered, and a burst is one summary ("N neue Zeilen, zuletzt:
// ...") rather than an utterance each, with longer pauses between summaries
// the longer a flood goes on; once no line has come for QuietMs, what came
// since the last summary is spoken without waiting out the pause.
//
// Qt 6.8 and later: an announcement event on the pane (AT-SPI's
// Announcement, UI Automation's notification). Qt 6.4 to 6.7 have none;
// there each announcement is a small notification object beside the pane,
// named with the text, that reports itself shown, which screen readers
// present as they do a desktop notification. It sits in an object of the
// status bar role, as a status bar's messages do, so that a screen reader
// speaks the text without the word for a notification before it.
//
// Nothing is gathered while no assistive technology listens.
class LinesAnnouncer : public QObject
{
public:
    // Lines gathered before a reply or a summary is spoken.
    static constexpr int ReplyDelayMs = 100;
    static constexpr int GatherDelayMs = 500;
    // Pauses between summaries while lines keep coming: from the first to
    // the longest, doubling each time. The first is also the least time
    // between a reply and the summary after it.
    static constexpr int FirstPauseMs = 2000;
    static constexpr int LongestPauseMs = 30000;
    // No line for this long ends a flood.
    static constexpr int QuietMs = 1500;
    // Up to this many lines are spoken as they are; more make a summary.
    static constexpr int SpokenLines = 3;

    explicit LinesAnnouncer(QWidget *pane);

    // command: the line just sent to the server.
    void commandSent(const QString &command);
    // lines: the lines just put into the pane, separated by newlines.
    void linesShown(const QString &lines, int count);

    // What was announced last (for the notification object's name).
    QString message() const { return lastMessage; }
    QWidget *pane() const;
    // Lines heard and not yet spoken, or a reply or summary waiting for its
    // turn.
    bool pending() const
    {
        return others.count > 0 || reply.count > 0 || gather.isActive() || replyDue.isActive();
    }

    // Whether a line is part of the reply to a command whose first word
    // is `command`.
    static bool isReplyTo(QStringView line, QStringView command);

private:
    // Lines gathered to be spoken: up to SpokenLines of them as they are,
    // how many there were, the last one.
    struct Gathered
    {
        int count = 0;
        QString first;
        int firstCount = 0;
        QString last;

        void add(QStringView line);
        void add(const QString &lines, int lineCount);
        void clear() { *this = Gathered(); }
    };

    void sortOut(const QString &lines);
    void scheduleSummary();
    void quietened();
    void announceReply();
    void announce();
    void speak(const QString &text);

    QTimer gather;
    QTimer replyDue;
    QTimer quiet;
    QElapsedTimer sinceAnnounced;
    qint64 pauseMs = 0;
    // The first word of the command whose reply is awaited; empty when
    // none is.
    QString replyWord;
    Gathered reply;
    Gathered others;
    QString lastMessage;
    // Qt 6.4 to 6.7: the notification objects of the last announcements,
    // oldest first, and the status bar object they sit in.
    static constexpr int KeptNotes = 8;
    QList<QObject *> notes;
    QObject *statusBar = nullptr;
};

#endif // ANNOUNCER_H
