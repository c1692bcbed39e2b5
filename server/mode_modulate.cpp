// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "modes.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>

#include "logline.h"
#include "mpxtransmission.h"
#include "options.h"
#include "signalwatcher.h"
#include "wavfile.h"

using Program::say;

namespace {

// The groups of an RDS log, or "-": standard input.
bool readLog(const QString &path, QList<RdsGroup> *groups, QString *error)
{
    QFile file;
    // "-" is opened from the C stream; for a path, the comma expression sets the name first, so
    // that open() has a file to work on.
    const bool opened = path == QLatin1String("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    return readLogGroups(&file, path, groups, error, &say);
}

} // namespace

// Reads the whole log before opening the output, so a bad or empty log leaves an existing file
// alone. The status is 0 only when the signal was written to its end.
int Program::modulate(const Options &options)
{
    QList<RdsGroup> groups;
    QString error;
    if (!readLog(options.modulatePath, &groups, &error)) {
        say(error);
        return 1;
    }
    if (groups.isEmpty()) {
        say(QStringLiteral("%1 holds no group").arg(options.modulatePath));
        return 1;
    }
    WavWriter writer;
    if (!writer.open(options.mpxPath, options.mpx.sampleRate, options.mpxFormat)) {
        say(writer.errorString());
        return 1;
    }
    // SIGINT or SIGTERM ends the signal early, but as a whole one, with the
    // WAV's header counting every sample: done at once where the signal
    // arrives, as Windows ends the process soon after its console closes.
    OfflineModulation run(groups, options.mpx, &writer);
    SignalWatcher watcher({SIGINT, SIGTERM});
    int stopSignal = 0;
    bool ended = false;
    bool ok = true;
    QObject::connect(&watcher, &SignalWatcher::received, &watcher, [&](int signalNumber) {
        // A second signal must not run finish() again or replace the number reported.
        if (ended)
            return;
        stopSignal = signalNumber;
        ended = true;
        ok = run.finish();
    });
    // No event loop runs here, so processEvents() after each step gives the handler its chance.
    // Once it has set ended, no further step() follows the finish().
    while (!ended && run.step())
        QCoreApplication::processEvents();
    // Reached without a signal when step() has nothing more to do. Either this call or the
    // handler's finishes the run, not both.
    if (!ended)
        ok = run.finish();
    if (!ok) {
        say(run.errorString());
        return 1;
    }
    const QString written = QStringLiteral("%1 s of multiplex at %2 Hz written to %3")
                                .arg(double(writer.samplesWritten()) / options.mpx.sampleRate, 0,
                                     'f', 2)
                                .arg(options.mpx.sampleRate)
                                .arg(writer.isRaw() ? QStringLiteral("standard output")
                                                    : options.mpxPath);
    // The output is complete in form but holds, say, 40 of 100 groups, so the status is 1 and a
    // script will not take it for the whole log.
    if (stopSignal != 0) {
        say(QStringLiteral("stopped on signal %1: %2 of %3 groups, %4")
                .arg(stopSignal)
                .arg(run.groupsDone())
                .arg(groups.size())
                .arg(written));
        return 1;
    }
    say(QStringLiteral("%1 groups, %2").arg(groups.size()).arg(written));
    return 0;
}
