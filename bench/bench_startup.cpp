// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Start-up: time from starting the process to its window being exposed for
// the first time, for the console and for a bare main window, both measured
// by the parent in the same run. A third window, bare but for one text
// label, shows what the toolkit's font set-up alone adds to any window that
// draws text. The console starts exactly as main() starts it, font
// configuration loaded ahead on a second thread included; the other two are
// plain toolkit windows.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "appicon.h"
#include "benchutil.h"
#include "fmremote.h"
#include "fontwarmup.h"

using namespace bench;

namespace {

// Reports the first exposure of the watched window and ends the process at
// once: tearing down is not part of starting up.
class ExposeWatch : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Expose) {
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
            _exit(0);
        }
        return false;
    }
};

enum class Kind { Console, Bare, Label };

int child(int argc, char **argv, Kind kind)
{
    // As main() does it, for the console only.
    std::optional<FontWarmUp> fonts;
    if (kind == Kind::Console)
        fonts.emplace();
    QApplication app(argc, argv);
    ExposeWatch watch;
    if (kind == Kind::Console) {
        FMRemote window;
        setApplicationIconWhenShown(&window);
        window.winId();
        window.windowHandle()->installEventFilter(&watch);
        window.show();
        return app.exec();
    }
    QMainWindow window;
    window.resize(800, 480);
    if (kind == Kind::Label)
        window.setCentralWidget(new QLabel(QStringLiteral("Polyband"), &window));
    window.winId();
    window.windowHandle()->installEventFilter(&watch);
    window.show();
    return app.exec();
}

// Milliseconds from starting the program until it reports its window shown.
double timeToShown(const QString &program, const QString &kind)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, {QStringLiteral("--child"), kind});
    while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
        if (process.canReadLine() && process.readLine().startsWith("shown"))
            break;
        process.waitForReadyRead(1000);
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    process.waitForFinished(5000);
    return ms;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && QByteArray(argv[1]) == "--child") {
        const QByteArray kind = argv[2];
        return child(argc, argv,
                     kind == "console" ? Kind::Console
                     : kind == "label" ? Kind::Label
                                       : Kind::Bare);
    }

    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const int runs = 21;
    QList<double> console, bare, label;
    // Alternate them so that a busy moment of the machine hits all three.
    for (int i = 0; i < runs; ++i) {
        bare << timeToShown(self, QStringLiteral("bare"));
        console << timeToShown(self, QStringLiteral("console"));
        label << timeToShown(self, QStringLiteral("label"));
    }
    report(QStringLiteral("startup_console_median"), median(console), QStringLiteral("ms"));
    report(QStringLiteral("startup_bare_window_median"), median(bare), QStringLiteral("ms"));
    report(QStringLiteral("startup_label_window_median"), median(label), QStringLiteral("ms"));
    report(QStringLiteral("startup_console_over_bare"), median(console) / median(bare),
           QStringLiteral("x"));
    report(QStringLiteral("startup_label_window_over_bare"), median(label) / median(bare),
           QStringLiteral("x"));
    appendResults(QStringLiteral("Start-up (bench_startup, median of %1 runs each)").arg(runs));
    return 0;
}
