// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "options.h"

#include <QCommandLineParser>

namespace {

const char description[] =
    "A server for the Polyband console that behaves like an RDS encoder.\n"
    "\n"
    "Command port: lines REG <event>, UNR <event>, EVENTS, STATUS, HELP.\n"
    "Events: PS, RT, PI (when the decoded value changes), QUEUE, CLOCK (every\n"
    "second); a registered client receives EVT <event> <value>.\n"
    "Data port: one RDS group per line: four blocks A B C D of four hexadecimal\n"
    "digits each (either case), separated by spaces or tabs, optionally followed\n"
    "by a blank and trailing words such as a timestamp:\n"
    "  D3C2 0408 E0CD 504F @2026/01/02 12:00:00.03\n"
    "A block written ---- (not corrected by the receiver) makes the line a\n"
    "partial group: no reply, not counted as a group, only the blocks present\n"
    "are decoded.\n"
    "Ignored without reply: lines starting with <, % or # (metadata such as\n"
    "<recorder=...>, comments, RDS2 lines #S1, #S2, #S3), and text lines (that\n"
    "start with a letter and have a letter G-Z, g-z or outside ASCII in their\n"
    "first word) before a client's first group line, taken as the log's title,\n"
    "and the same lines again later. Any other line is answered\n"
    "ERR rejected: <reason>, among them a block of fewer or more than four\n"
    "digits, fewer than four blocks and a command meant for the command port.\n"
    "The groups wait in a bounded queue and go out at the group rate; each data\n"
    "client receives FILL <level> every 100 ms.\n"
    "Programme data is decoded as a receiver does: PI, the programme service\n"
    "name (0A/0B; EVT PS trimmed, STATUS PS and --stats all eight characters),\n"
    "the radiotext (2A/2B), never the other-network groups 14A/14B.\n"
    "Lines end at any run of NUL, CR or LF; replies end with CR LF.\n"
    "On SIGINT or SIGTERM, or after --duration, the server stops and writes its\n"
    "counters (--stats).\n"
    "\n"
    "The FM multiplex: with --mpx or --mpx-device the server also sends what it\n"
    "transmits as the baseband of an FM transmitter (IEC 62106): the 19 kHz pilot,\n"
    "the 57 kHz RDS subcarrier with the groups as they go out (a slot without a\n"
    "group carries a 15B group repeating PI, PTY and TP, not counted as sent;\n"
    "before the first group, unframed idle bits), and silent mono audio or a test\n"
    "tone. Full scale is the full deviation. --modulate writes the multiplex of a\n"
    "whole log, --decode-mpx gets the groups back from a recording.\n"
    "\n"
    "Exit status: 0 after a clean stop, 1 on an error, 2 for bad options,\n"
    "3 when a port is already in use.";

bool readPort(const QString &text, quint16 *port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

// A share of full scale given in percent, 0 to 100.
bool readPercent(const QString &text, double *share)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= 0 && value <= 100))
        return false;
    *share = value / 100;
    return true;
}

bool readInt(const QString &text, int low, int high, int *out)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return false;
    *out = value;
    return true;
}

} // namespace

Options::Outcome Options::parse(const QStringList &arguments, Options *options, QString *error,
                                QString *helpText)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Address to listen on (with --play: to connect to). Default 127.0.0.1."),
        QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption commandPort(
        QStringLiteral("command-port"),
        QStringLiteral("Command port; 0 picks a free one. Default 1248."), QStringLiteral("PORT"),
        QStringLiteral("1248"));
    const QCommandLineOption dataPort(
        QStringLiteral("data-port"),
        QStringLiteral("Data port; 0 picks a free one. Default 4001."), QStringLiteral("PORT"),
        QStringLiteral("4001"));
    const QCommandLineOption capacity(
        QStringLiteral("queue-capacity"),
        QStringLiteral("Groups the queue holds; a group that finds it full is lost. Default 256."),
        QStringLiteral("N"), QStringLiteral("256"));
    const QCommandLineOption rate(
        QStringLiteral("group-rate"),
        QStringLiteral("Groups sent per second, a decimal number or a fraction; 0 holds the "
                       "queue. Default 2375/208 (1187.5 bit/s over 104-bit groups, about "
                       "11.42)."),
        QStringLiteral("RATE"), QStringLiteral("2375/208"));
    const QCommandLineOption maxLine(
        QStringLiteral("max-line"),
        QStringLiteral("Longest line accepted from a client, in bytes. Default 1000."),
        QStringLiteral("BYTES"), QStringLiteral("1000"));
    const QCommandLineOption maxClients(
        QStringLiteral("max-clients"),
        QStringLiteral("Clients allowed at once on each port. Default 64."), QStringLiteral("N"),
        QStringLiteral("64"));
    const QCommandLineOption maxPerAddress(
        QStringLiteral("max-clients-per-address"),
        QStringLiteral("Clients allowed at once on each port from one address; 0: only "
                       "--max-clients. Default 0."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption lineTimeout(
        QStringLiteral("line-timeout"),
        QStringLiteral("Disconnect a client that has begun a line and not ended it within "
                       "SECONDS; 0: never. Default 30."),
        QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption idleTimeout(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Disconnect a client that has sent nothing for SECONDS; 0: never. "
                       "Default 86400 (a day)."),
        QStringLiteral("SECONDS"), QStringLiteral("86400"));
    const QCommandLineOption stats(
        QStringLiteral("stats"),
        QStringLiteral("On SIGINT or SIGTERM or after --duration, write the counters as JSON "
                       "to FILE; with --decode-mpx, what was measured."),
        QStringLiteral("FILE"));
    const QCommandLineOption logReceived(
        QStringLiteral("log-received"),
        QStringLiteral("Write every group taken into the queue to FILE, one line each, in "
                       "arrival order."),
        QStringLiteral("FILE"));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("Do not log connections."));
    const QCommandLineOption encode(
        QStringLiteral("encode"),
        QStringLiteral("Instead of serving, write an RDS log built from --pi, --ps and --rt to "
                       "standard output, one group per line."));
    const QCommandLineOption pi(QStringLiteral("pi"),
                                QStringLiteral("Programme identification (4 hex digits)."),
                                QStringLiteral("HEX"), QStringLiteral("D3C2"));
    const QCommandLineOption ps(QStringLiteral("ps"),
                                QStringLiteral("Programme service name (up to 8 characters)."),
                                QStringLiteral("TEXT"));
    const QCommandLineOption rt(
        QStringLiteral("rt"),
        QStringLiteral("Radiotext (up to 64 characters); repeat for texts that follow each "
                       "other."),
        QStringLiteral("TEXT"));
    const QCommandLineOption pty(QStringLiteral("pty"),
                                 QStringLiteral("Programme type 0..31. Default 0."),
                                 QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption tp(QStringLiteral("tp"),
                                QStringLiteral("Set the traffic programme flag."));
    const QCommandLineOption groups(
        QStringLiteral("groups"),
        QStringLiteral("Number of groups to write; default: each text once."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption play(
        QStringLiteral("play"),
        QStringLiteral("Instead of serving, play FILE to the data port at --listen and "
                       "--data-port like the console does, then print a JSON report."),
        QStringLiteral("FILE"));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("Playback: milliseconds per line. "
                                                     "Default 60."),
                                      QStringLiteral("MS"), QStringLiteral("60"));
    const QCommandLineOption throttle(
        QStringLiteral("throttle"),
        QStringLiteral("Playback: send only while the reported level is at most N. Default 64."),
        QStringLiteral("N"), QStringLiteral("64"));
    const QCommandLineOption duration(
        QStringLiteral("duration"),
        QStringLiteral("Stop after SECONDS, serving (the --mpx file is complete) or playing; "
                       "0 runs on. With --decode-mpx, decode the first SECONDS (default 1800)."),
        QStringLiteral("SECONDS"), QStringLiteral("0"));
    const QCommandLineOption loops(QStringLiteral("loops"),
                                   QStringLiteral("Playback: stop after N passes through FILE."),
                                   QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption mpx(
        QStringLiteral("mpx"),
        QStringLiteral("Write the FM multiplex of the groups as they go out to FILE, a WAV "
                       "file, or - for raw samples on standard output; with --modulate, the "
                       "multiplex of the whole log."),
        QStringLiteral("FILE"));
    const QCommandLineOption mpxDevice(
        QStringLiteral("mpx-device"),
        QStringLiteral("Play the multiplex on the ALSA sound card NAME (such as hw:1,0); the "
                       "card's clock paces the groups."),
        QStringLiteral("NAME"));
    const QCommandLineOption mpxRate(
        QStringLiteral("mpx-rate"),
        QStringLiteral("Sample rate of the multiplex, 192000 or 228000 (with --decode-mpx: of "
                       "raw input). Default 192000."),
        QStringLiteral("HZ"), QStringLiteral("192000"));
    const QCommandLineOption mpxFormat(
        QStringLiteral("mpx-format"),
        QStringLiteral("Samples as float (32-bit floating point) or s16 (16-bit). Default "
                       "float."),
        QStringLiteral("FORMAT"), QStringLiteral("float"));
    const QCommandLineOption mpxPilot(
        QStringLiteral("mpx-pilot"),
        QStringLiteral("Peak of the 19 kHz pilot in percent of the full deviation; 0 leaves "
                       "it out. Default 9."),
        QStringLiteral("PERCENT"), QStringLiteral("9"));
    const QCommandLineOption mpxRds(
        QStringLiteral("mpx-rds"),
        QStringLiteral("Peak of the RDS subcarrier in percent of the full deviation. "
                       "Default 4."),
        QStringLiteral("PERCENT"), QStringLiteral("4"));
    const QCommandLineOption mpxTone(
        QStringLiteral("mpx-tone"),
        QStringLiteral("A mono test tone of HZ (20 to 15000) for a level check; by default "
                       "the mono audio is silent."),
        QStringLiteral("HZ"), QStringLiteral("0"));
    const QCommandLineOption mpxToneLevel(
        QStringLiteral("mpx-tone-level"),
        QStringLiteral("Peak of the test tone in percent; by default what pilot and RDS leave "
                       "of 100."),
        QStringLiteral("PERCENT"));
    const QCommandLineOption modulate(
        QStringLiteral("modulate"),
        QStringLiteral("Instead of serving, write the multiplex of the groups in the RDS log "
                       "FILE (- for standard input) to --mpx as fast as possible."),
        QStringLiteral("FILE"));
    const QCommandLineOption decodeMpx(
        QStringLiteral("decode-mpx"),
        QStringLiteral("Instead of serving, get the RDS groups back from a recorded "
                       "multiplex (a WAV file; raw samples in --mpx-format at --mpx-rate from "
                       "any other file or from -) and print them, one per line; --stats "
                       "writes the levels and frequencies measured as JSON."),
        QStringLiteral("FILE"));
    parser.addOptions({help, version, listen, commandPort, dataPort, capacity, rate, maxLine,
                       maxClients, maxPerAddress, lineTimeout, idleTimeout, stats, logReceived, quiet, encode, pi, ps, rt, pty, tp, groups,
                       play, interval, throttle, duration, loops, mpx, mpxDevice, mpxRate,
                       mpxFormat, mpxPilot, mpxRds, mpxTone, mpxToneLevel, modulate,
                       decodeMpx});

    *helpText = parser.helpText();
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return Invalid;
    }
    if (parser.isSet(help))
        return ShowHelp;
    if (parser.isSet(version))
        return ShowVersion;
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return Invalid;
    }
    if (int(parser.isSet(encode)) + int(parser.isSet(play)) + int(parser.isSet(modulate))
            + int(parser.isSet(decodeMpx))
        > 1) {
        *error = QStringLiteral("--encode, --play, --modulate and --decode-mpx exclude each other");
        return Invalid;
    }

    Options o;
    o.mode = parser.isSet(encode)      ? Encode
        : parser.isSet(play)           ? Play
        : parser.isSet(modulate)       ? Modulate
        : parser.isSet(decodeMpx)      ? DecodeMpx
                                       : Serve;
    auto bad = [error](const QString &what) {
        *error = what;
        return Invalid;
    };

    const QString address = parser.value(listen);
    o.server.address = address == QLatin1String("localhost")
        ? QHostAddress(QHostAddress::LocalHost)
        : QHostAddress(address);
    if (o.server.address.isNull())
        return bad(QStringLiteral("--listen: not an IP address: %1").arg(address));
    if (!readPort(parser.value(commandPort), &o.server.commandPort))
        return bad(QStringLiteral("--command-port: not a port: %1").arg(parser.value(commandPort)));
    if (!readPort(parser.value(dataPort), &o.server.dataPort))
        return bad(QStringLiteral("--data-port: not a port: %1").arg(parser.value(dataPort)));
    if (!readInt(parser.value(capacity), 1, 1000000, &o.server.queueCapacity))
        return bad(QStringLiteral("--queue-capacity: expected 1 to 1000000"));
    const std::optional<GroupRate> groupRate = GroupRate::parse(parser.value(rate));
    if (!groupRate)
        return bad(QStringLiteral("--group-rate: not a rate: %1").arg(parser.value(rate)));
    o.server.groupRate = *groupRate;
    if (!readInt(parser.value(maxLine), 32, 1 << 20, &o.server.maxLineLength))
        return bad(QStringLiteral("--max-line: expected 32 to 1048576"));
    if (!readInt(parser.value(maxClients), 1, 10000, &o.server.maxClientsPerPort))
        return bad(QStringLiteral("--max-clients: expected 1 to 10000"));
    if (!readInt(parser.value(maxPerAddress), 0, 10000, &o.server.maxClientsPerAddress))
        return bad(QStringLiteral("--max-clients-per-address: expected 0 to 10000"));
    // Fractions of a second let tests wait briefly.
    auto readSeconds = [](const QString &text, int *ms) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok || !(value >= 0 && value <= 864000))
            return false;
        *ms = int(value * 1000);
        return true;
    };
    if (!readSeconds(parser.value(lineTimeout), &o.server.lineTimeoutMs))
        return bad(QStringLiteral("--line-timeout: expected 0 to 864000 seconds"));
    if (!readSeconds(parser.value(idleTimeout), &o.server.idleTimeoutMs))
        return bad(QStringLiteral("--idle-timeout: expected 0 to 864000 seconds"));
    o.server.receivedLogPath = parser.value(logReceived);
    o.statsPath = parser.value(stats);
    o.quiet = parser.isSet(quiet);

    bool ok = false;
    const uint piValue = parser.value(pi).toUInt(&ok, 16);
    if (!ok || piValue > 0xFFFF)
        return bad(QStringLiteral("--pi: expected 1 to 4 hex digits"));
    o.encoder.pi = quint16(piValue);
    o.encoder.ps = parser.value(ps);
    o.encoder.radiotexts = parser.values(rt);
    o.encoder.tp = parser.isSet(tp);
    if (!readInt(parser.value(pty), 0, 31, &o.encoder.pty))
        return bad(QStringLiteral("--pty: expected 0 to 31"));
    if (!readInt(parser.value(groups), 0, 10000000, &o.encoder.groups))
        return bad(QStringLiteral("--groups: expected 0 to 10000000"));
    if (o.mode == Encode) {
        const QString problem = RdsEncoder::validate(o.encoder);
        if (!problem.isEmpty())
            return bad(problem);
    }

    o.player.host = o.server.address;
    o.player.port = o.server.dataPort;
    o.player.path = parser.value(play);
    if (!readInt(parser.value(interval), 1, 3600000, &o.player.intervalMs))
        return bad(QStringLiteral("--interval: expected 1 to 3600000"));
    if (!readInt(parser.value(throttle), INT_MIN, INT_MAX, &o.player.throttle))
        return bad(QStringLiteral("--throttle: not a number"));
    int seconds = 0;
    if (!readInt(parser.value(duration), 0, 864000, &seconds))
        return bad(QStringLiteral("--duration: expected 0 to 864000 seconds"));
    o.player.durationMs = qint64(seconds) * 1000;
    o.durationMs = o.player.durationMs;
    if (!readInt(parser.value(loops), 0, 1000000, &o.player.loops))
        return bad(QStringLiteral("--loops: expected 0 to 1000000"));

    o.mpxPath = parser.value(mpx);
    o.mpxDevice = parser.value(mpxDevice);
    o.modulatePath = parser.value(modulate);
    o.decodePath = parser.value(decodeMpx);
    if (!readInt(parser.value(mpxRate), 1, 10000000, &o.mpx.sampleRate))
        return bad(QStringLiteral("--mpx-rate: not a sample rate: %1").arg(parser.value(mpxRate)));
    if (!parseSampleFormat(parser.value(mpxFormat), &o.mpxFormat))
        return bad(QStringLiteral("--mpx-format: expected float or s16"));
    if (!readPercent(parser.value(mpxPilot), &o.mpx.pilotLevel))
        return bad(QStringLiteral("--mpx-pilot: expected 0 to 100 percent"));
    if (!readPercent(parser.value(mpxRds), &o.mpx.rdsLevel))
        return bad(QStringLiteral("--mpx-rds: expected 0 to 100 percent"));
    if (!readInt(parser.value(mpxTone), 0, 15000, &o.mpx.toneFrequency)
        || (o.mpx.toneFrequency != 0 && o.mpx.toneFrequency < 20))
        return bad(QStringLiteral("--mpx-tone: expected 20 to 15000 Hz"));
    if (parser.isSet(mpxToneLevel) && !readPercent(parser.value(mpxToneLevel), &o.mpx.toneLevel))
        return bad(QStringLiteral("--mpx-tone-level: expected 0 to 100 percent"));
    if (!o.mpxPath.isEmpty() && !o.mpxDevice.isEmpty())
        return bad(QStringLiteral("--mpx and --mpx-device exclude each other"));
    if (o.mode == Modulate && (o.mpxPath.isEmpty() || !o.mpxDevice.isEmpty()))
        return bad(QStringLiteral("--modulate writes to --mpx FILE (or - for standard output)"));
    if (o.mode == Encode || o.mode == Play || o.mode == DecodeMpx) {
        if (!o.mpxPath.isEmpty() || !o.mpxDevice.isEmpty())
            return bad(QStringLiteral("--mpx and --mpx-device go with serving or --modulate"));
    }
    if (!o.mpxPath.isEmpty() || !o.mpxDevice.isEmpty()) {
        const QString problem = o.mpx.validate();
        if (!problem.isEmpty())
            return bad(QStringLiteral("--mpx: %1").arg(problem));
    }
    if (!o.mpxDevice.isEmpty()
        && o.server.groupRate.numerator * 208 != o.server.groupRate.denominator * 2375)
        return bad(QStringLiteral("--mpx-device needs the RDS group rate 2375/208: the sound "
                                  "card's clock paces the groups"));

    *options = o;
    return Run;
}
