// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef MODES_H
#define MODES_H

#include <QString>

class QCoreApplication;
struct Options;

// What polyband-server does, one mode a file (mode_*.cpp), each putting the
// layers together for its job; main() reads the options and runs one. Each
// returns the program's exit status: 0 done, 1 an error (said on standard
// error), 2 bad options, 3 a port in use.
namespace Program {

// Serving: the command and data ports, the transmitter and, with --mpx or
// --mpx-device, the multiplex; until a signal or --duration (mode_serve.cpp).
int serve(QCoreApplication &app, const Options &options);
// --encode: an RDS log from the encoder's settings (mode_encode.cpp).
int encode(const Options &options);
// --play: a log to a data port, as the console plays it (mode_play.cpp).
int play(QCoreApplication &app, const Options &options);
// --modulate: the multiplex of a whole log (mode_modulate.cpp).
int modulate(const Options &options);
// --decode-mpx: the groups of a recorded multiplex (mode_decode.cpp).
int decodeMpx(const Options &options);

// A line for the operator on standard error: "polyband-server: <text>".
void say(const QString &text);
// Whether --stats, when given, can be written; says why not (modes.cpp).
bool statsFileUsable(const Options &options);

} // namespace Program

#endif // MODES_H
