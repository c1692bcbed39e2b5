// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef ANNOUNCER_H
#define ANNOUNCER_H

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

// Speaks new lines of the events pane to a screen reader, which ignores the
// pane's own text events while the pane has no focus. The reply to the
// command just sent is spoken at once; otherwise lines are gathered, and a
// burst is one summary ("N neue Zeilen ...") rather than an utterance each,
// with longer pauses between summaries the longer a flood goes on.
//
// Qt 6.8 and later: an announcement event on the pane (AT-SPI's
// Announcement, UI Automation's notification). Qt 6.4 to 6.7 have none;
// there each announcement is a small notification object beside the pane,
// named with the text, that reports itself shown, which screen readers
// present as they do a desktop notification.
//
// Nothing is gathered while no assistive technology listens.
class LinesAnnouncer : public QObject
{
public:
    // Lines gathered before a reply or a summary is spoken.
    static constexpr int ReplyDelayMs = 100;
    static constexpr int GatherDelayMs = 500;
    // Pauses between summaries while lines keep coming: from the first to
    // the longest, doubling each time.
    static constexpr int FirstPauseMs = 2000;
    static constexpr int LongestPauseMs = 30000;
    // Up to this many lines are spoken as they are; more make a summary.
    static constexpr int SpokenLines = 3;

    explicit LinesAnnouncer(QWidget *pane);

    void commandSent();
    // lines: the lines just put into the pane, separated by newlines.
    void linesShown(const QString &lines, int count);

    // What was announced last (for the notification object's name).
    QString message() const { return lastMessage; }
    QWidget *pane() const;
    // Lines heard and not yet spoken, or a summary waiting for its turn.
    bool pending() const { return heard > 0 || gather.isActive(); }

private:
    void announce();

    QTimer gather;
    QElapsedTimer sinceAnnounced;
    qint64 pauseMs = 0;
    bool awaitingReply = false;
    int heard = 0;
    QString firstLines; // the first SpokenLines lines heard
    int firstCount = 0;
    QString lastLine;
    QString lastMessage;
    // Qt 6.4 to 6.7: the notification object of the last announcement.
    QObject *note = nullptr;
};

#endif // ANNOUNCER_H
