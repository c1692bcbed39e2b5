// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef DESCRIPTORLIMIT_H
#define DESCRIPTORLIMIT_H

#include <QElapsedTimer>
#include <QString>

// The server's descriptors against the process's limit on them, which
// another process can lower under a running server (Linux: prlimit).
//
// It holds the spare descriptor: given up for a moment, it makes room to
// accept a client only to tell it that the server is busy. And it keeps the
// soft limit one the event loop can work under: poll() refuses to wait on
// more descriptors than the limit (EINVAL), so a loop that holds more would
// spin at a full core and serve no one, not even the clients it has. A
// limit lowered below what is held is taken back up to that, as far as the
// hard limit allows, and follows the lowered value down again as
// descriptors are given up: new ones stay within what was asked.
class DescriptorLimit
{
public:
    DescriptorLimit() = default;
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

    // Takes the spare where none is held: at start, before the ports, so
    // that its number is low, and again once one can be had after it was
    // lost (a system whose descriptors were all in use when it was given
    // up for a moment).
    void holdSpare();
    // Closes the spare, for a descriptor to be had in its place.
    void giveUpSpare();
    bool hasSpare() const { return spare >= 0; }
    // Whether giving the spare up makes room for another: it is held, and
    // numbered below the limit.
    bool spareCanHelp() const;

    // Notes the limit as it is now, as asked for.
    void start();
    // Looks at the limit again: a system call where nothing changed. Says
    // what it did when it took the limit up, or down again.
    QString check();

private:
    // Descriptors the process holds, the spare included, or -1.
    int countHeld();

    int spare = -1;
    unsigned long long asked = 0; // the soft limit someone set
    unsigned long long set = 0;   // the soft limit as it was left here
    bool started = false;
    QElapsedTimer sinceCount;
};

#endif // DESCRIPTORLIMIT_H
