// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "options.h"

#include <QCommandLineParser>

namespace {

const char description[] =
    "A server for the Polyband console that behaves like an RDS encoder.\n"
    "\n"
    "Command port: one command a line; HELP lists them (REG <event> registers\n"
    "for an event).\n"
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
    "client receives FILL <level> when the level changes, and at least once a\n"
    "second.\n"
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

// How each value is read and checked: false when it is bad, and the caller
// says why.

bool readAddress(const QString &text, QHostAddress *address)
{
    *address = text == QLatin1String("localhost") ? QHostAddress(QHostAddress::LocalHost)
                                                  : QHostAddress(text);
    return !address->isNull();
}

bool readPort(const QString &text, quint16 *port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    *port = quint16(value);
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

// Fractions of a second let tests wait briefly.
bool readSeconds(const QString &text, int *ms)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= 0 && value <= 864000))
        return false;
    *ms = int(value * 1000);
    return true;
}

// Whole seconds, kept as milliseconds for both the server and the player.
bool readDuration(const QString &text, Options *o)
{
    int seconds = 0;
    if (!readInt(text, 0, 864000, &seconds))
        return false;
    o->player.durationMs = qint64(seconds) * 1000;
    o->durationMs = o->player.durationMs;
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

bool readHex16(const QString &text, quint16 *out)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || value > 0xFFFF)
        return false;
    *out = quint16(value);
    return true;
}

bool readRate(const QString &text, GroupRate *rate)
{
    const std::optional<GroupRate> value = GroupRate::parse(text);
    if (value)
        *rate = *value;
    return bool(value);
}

// Silence (0) or a tone in the audio band.
bool readTone(const QString &text, int *hz)
{
    return readInt(text, 0, 15000, hz) && (*hz == 0 || *hz >= 20);
}

bool store(const QString &text, QString *out)
{
    *out = text;
    return true;
}

bool append(const QString &text, QStringList *out)
{
    out->append(text);
    return true;
}

bool set(bool *flag)
{
    *flag = true;
    return true;
}

// One option: how --help shows it and, for all but those parse() looks at
// itself, what it sets.
struct OptionRow
{
    const char *names;        // "h,help"; the last is the one messages use
    const char *valueName;    // nullptr: a flag
    const char *defaultValue; // nullptr: none, and the option is read only when given
    const char *description;
    // Stores the value (a flag: that it was given); false when it is bad.
    bool (*read)(const QString &value, Options *o);
    // Why a value is bad, after "--name: "; %1 stands for the value.
    const char *problem;
    // Every value given is read, not only the last.
    bool repeatable = false;
};

using Text = const QString &;

// The options in the order --help lists them, in parts by what they set.

const OptionRow programOptions[] = {
    {"h,help", nullptr, nullptr, "Show this help and exit.", nullptr, nullptr},
    {"v,version", nullptr, nullptr, "Show the version and exit.", nullptr, nullptr},
};

const OptionRow serverOptions[] = {
    {"listen", "ADDRESS", "127.0.0.1",
     "Address to listen on (with --play: to connect to). Default 127.0.0.1.",
     [](Text t, Options *o) { return readAddress(t, &o->server.address); },
     "not an IP address: %1"},
    {"command-port", "PORT", "1248", "Command port; 0 picks a free one. Default 1248.",
     [](Text t, Options *o) { return readPort(t, &o->server.commandPort); }, "not a port: %1"},
    {"data-port", "PORT", "4001", "Data port; 0 picks a free one. Default 4001.",
     [](Text t, Options *o) { return readPort(t, &o->server.dataPort); }, "not a port: %1"},
    {"queue-capacity", "N", "256",
     "Groups the queue holds; a group that finds it full is lost. Default 256.",
     [](Text t, Options *o) { return readInt(t, 1, 1000000, &o->server.queueCapacity); },
     "expected 1 to 1000000"},
    {"group-rate", "RATE", "2375/208",
     "Groups sent per second, a decimal number or a fraction; 0 holds the queue. Default "
     "2375/208 (1187.5 bit/s over 104-bit groups, about 11.42).",
     [](Text t, Options *o) { return readRate(t, &o->server.groupRate); }, "not a rate: %1"},
    {"max-line", "BYTES", "1000", "Longest line accepted from a client, in bytes. Default 1000.",
     [](Text t, Options *o) { return readInt(t, 32, 1 << 20, &o->server.maxLineLength); },
     "expected 32 to 1048576"},
    {"max-clients", "N", "64", "Clients allowed at once on each port. Default 64.",
     [](Text t, Options *o) { return readInt(t, 1, 10000, &o->server.maxClientsPerPort); },
     "expected 1 to 10000"},
    {"max-clients-per-address", "N", "0",
     "Clients allowed at once on each port from one address; 0: only --max-clients. Default 0.",
     [](Text t, Options *o) { return readInt(t, 0, 10000, &o->server.maxClientsPerAddress); },
     "expected 0 to 10000"},
    {"line-timeout", "SECONDS", "30",
     "Disconnect a client that has begun a line and not ended it within SECONDS; 0: never. "
     "Default 30.",
     [](Text t, Options *o) { return readSeconds(t, &o->server.lineTimeoutMs); },
     "expected 0 to 864000 seconds"},
    {"idle-timeout", "SECONDS", "86400",
     "Disconnect a client that has sent nothing for SECONDS; 0: never. Default 86400 (a day).",
     [](Text t, Options *o) { return readSeconds(t, &o->server.idleTimeoutMs); },
     "expected 0 to 864000 seconds"},
    {"stats", "FILE", nullptr,
     "On SIGINT or SIGTERM or after --duration, write the counters as JSON to FILE; with "
     "--decode-mpx, what was measured.",
     [](Text t, Options *o) { return store(t, &o->statsPath); }, nullptr},
    {"log-received", "FILE", nullptr,
     "Write every group taken into the queue to FILE, one line each, in arrival order.",
     [](Text t, Options *o) { return store(t, &o->server.receivedLogPath); }, nullptr},
    {"q,quiet", nullptr, nullptr, "Do not log connections.",
     [](Text, Options *o) { return set(&o->quiet); }, nullptr},
};

const OptionRow encoderOptions[] = {
    {"encode", nullptr, nullptr,
     "Instead of serving, write an RDS log built from --pi, --ps and --rt to standard output, "
     "one group per line.",
     nullptr, nullptr},
    {"pi", "HEX", "D3C2", "Programme identification (4 hex digits).",
     [](Text t, Options *o) { return readHex16(t, &o->encoder.pi); }, "expected 1 to 4 hex digits"},
    {"ps", "TEXT", nullptr, "Programme service name (up to 8 characters).",
     [](Text t, Options *o) { return store(t, &o->encoder.ps); }, nullptr},
    {"rt", "TEXT", nullptr,
     "Radiotext (up to 64 characters); repeat for texts that follow each other.",
     [](Text t, Options *o) { return append(t, &o->encoder.radiotexts); }, nullptr, true},
    {"pty", "N", "0", "Programme type 0..31. Default 0.",
     [](Text t, Options *o) { return readInt(t, 0, 31, &o->encoder.pty); }, "expected 0 to 31"},
    {"tp", nullptr, nullptr, "Set the traffic programme flag.",
     [](Text, Options *o) { return set(&o->encoder.tp); }, nullptr},
    {"groups", "N", "0", "Number of groups to write; default: each text once.",
     [](Text t, Options *o) { return readInt(t, 0, 10000000, &o->encoder.groups); },
     "expected 0 to 10000000"},
};

const OptionRow playerOptions[] = {
    {"play", "FILE", nullptr,
     "Instead of serving, play FILE to the data port at --listen and --data-port like the "
     "console does, then print a JSON report.",
     [](Text t, Options *o) { return store(t, &o->player.path); }, nullptr},
    {"interval", "MS", "60", "Playback: milliseconds per line. Default 60.",
     [](Text t, Options *o) { return readInt(t, 1, 3600000, &o->player.intervalMs); },
     "expected 1 to 3600000"},
    {"throttle", "N", "64",
     "Playback: send only while the reported level is at most N. Default 64.",
     [](Text t, Options *o) { return readInt(t, INT_MIN, INT_MAX, &o->player.throttle); },
     "not a number"},
    {"duration", "SECONDS", "0",
     "Stop after SECONDS, serving (the --mpx file is complete) or playing; 0 runs on. With "
     "--decode-mpx, decode the first SECONDS (default 1800).",
     readDuration, "expected 0 to 864000 seconds"},
    {"loops", "N", "0", "Playback: stop after N passes through FILE.",
     [](Text t, Options *o) { return readInt(t, 0, 1000000, &o->player.loops); },
     "expected 0 to 1000000"},
};

const OptionRow multiplexOptions[] = {
    {"mpx", "FILE", nullptr,
     "Write the FM multiplex of the groups as they go out to FILE, a WAV file, or - for raw "
     "samples on standard output; with --modulate, the multiplex of the whole log.",
     [](Text t, Options *o) { return store(t, &o->mpxPath); }, nullptr},
    {"mpx-device", "NAME", nullptr,
     "Play the multiplex on the ALSA sound card NAME (such as hw:1,0); the card's clock paces "
     "the groups.",
     [](Text t, Options *o) { return store(t, &o->mpxDevice); }, nullptr},
    // Read only when given: the default is MpxSettings'.
    {"mpx-rate", "HZ", nullptr,
     "Sample rate of the multiplex, {rates} (with --decode-mpx: of raw input). Default "
     "{default rate}.",
     [](Text t, Options *o) { return readInt(t, 1, 10000000, &o->mpx.sampleRate); },
     "not a sample rate: %1"},
    {"mpx-format", "FORMAT", "float",
     "Samples as float (32-bit floating point) or s16 (16-bit). Default float.",
     [](Text t, Options *o) { return parseSampleFormat(t, &o->mpxFormat); },
     "expected float or s16"},
    {"mpx-pilot", "PERCENT", "9",
     "Peak of the 19 kHz pilot in percent of the full deviation; 0 leaves it out. Default 9.",
     [](Text t, Options *o) { return readPercent(t, &o->mpx.pilotLevel); },
     "expected 0 to 100 percent"},
    {"mpx-rds", "PERCENT", "4",
     "Peak of the RDS subcarrier in percent of the full deviation. Default 4.",
     [](Text t, Options *o) { return readPercent(t, &o->mpx.rdsLevel); },
     "expected 0 to 100 percent"},
    {"mpx-tone", "HZ", "0",
     "A mono test tone of HZ (20 to 15000) for a level check; by default the mono audio is "
     "silent.",
     [](Text t, Options *o) { return readTone(t, &o->mpx.toneFrequency); },
     "expected 20 to 15000 Hz"},
    {"mpx-tone-level", "PERCENT", nullptr,
     "Peak of the test tone in percent; by default what pilot and RDS leave of 100.",
     [](Text t, Options *o) { return readPercent(t, &o->mpx.toneLevel); },
     "expected 0 to 100 percent"},
    {"modulate", "FILE", nullptr,
     "Instead of serving, write the multiplex of the groups in the RDS log FILE (- for "
     "standard input) to --mpx as fast as possible.",
     [](Text t, Options *o) { return store(t, &o->modulatePath); }, nullptr},
    {"decode-mpx", "FILE", nullptr,
     "Instead of serving, get the RDS groups back from a recorded multiplex (a WAV file; raw "
     "samples in --mpx-format at --mpx-rate from any other file or from -) and print them, "
     "one per line; --stats writes the levels and frequencies measured as JSON.",
     [](Text t, Options *o) { return store(t, &o->decodePath); }, nullptr},
};

// The rules between options, beyond what one value can break. Each returns
// why the options do not go together, or an empty text.

// The options that run something other than the server exclude each other.
QString readMode(const QCommandLineParser &parser, Options::Mode *mode)
{
    static const struct
    {
        const char *name;
        Options::Mode mode;
    } modes[] = {{"encode", Options::Encode},
                 {"play", Options::Play},
                 {"modulate", Options::Modulate},
                 {"decode-mpx", Options::DecodeMpx}};
    *mode = Options::Serve;
    int given = 0;
    for (const auto &m : modes) {
        if (parser.isSet(QLatin1String(m.name)) && given++ == 0)
            *mode = m.mode;
    }
    if (given > 1)
        return QStringLiteral("--encode, --play, --modulate and --decode-mpx exclude each other");
    return QString();
}

// Only texts that are to be encoded must fit RDS.
QString checkEncoder(const Options &o)
{
    return o.mode == Options::Encode ? RdsEncoder::validate(o.encoder) : QString();
}

QString checkMultiplex(const Options &o)
{
    const bool toFile = !o.mpxPath.isEmpty();
    const bool toDevice = !o.mpxDevice.isEmpty();
    if (toFile && toDevice)
        return QStringLiteral("--mpx and --mpx-device exclude each other");
    if (o.mode == Options::Modulate && (!toFile || toDevice))
        return QStringLiteral("--modulate writes to --mpx FILE (or - for standard output)");
    if (!toFile && !toDevice)
        return QString();
    if (o.mode == Options::Encode || o.mode == Options::Play || o.mode == Options::DecodeMpx)
        return QStringLiteral("--mpx and --mpx-device go with serving or --modulate");
    // Named after the option the multiplex goes to, the one given.
    const QString problem = o.mpx.validate();
    if (!problem.isEmpty())
        return (toDevice ? QStringLiteral("--mpx-device: ") : QStringLiteral("--mpx: ")) + problem;
    if (toDevice && o.server.groupRate.numerator * 208 != o.server.groupRate.denominator * 2375)
        return QStringLiteral("--mpx-device needs the RDS group rate 2375/208: the sound card's "
                              "clock paces the groups");
    return QString();
}

// A part of the table and the rules its options must keep with those
// before it, checked once its values are read: of two problems, the one
// named is the first in the order of --help.
struct Part
{
    const OptionRow *begin;
    const OptionRow *end;
    QString (*check)(const Options &);
};

template<std::size_t count>
constexpr Part part(const OptionRow (&rows)[count], QString (*check)(const Options &) = nullptr)
{
    return {rows, rows + count, check};
}

const Part parts[] = {
    part(programOptions),
    part(serverOptions),
    part(encoderOptions, checkEncoder),
    part(playerOptions),
    part(multiplexOptions, checkMultiplex),
};

QStringList namesOf(const OptionRow &row)
{
    return QString::fromLatin1(row.names).split(u',');
}

// The description as --help shows it, with the multiplex's sample rates
// filled in where it names them.
QString describe(const OptionRow &row)
{
    return QString::fromLatin1(row.description)
        .replace(QLatin1String("{rates}"), MpxSettings::sampleRateList())
        .replace(QLatin1String("{default rate}"), QString::number(MpxSettings().sampleRate));
}

QCommandLineOption commandLineOption(const OptionRow &row)
{
    QCommandLineOption option(namesOf(row), describe(row));
    if (row.valueName)
        option.setValueName(QString::fromLatin1(row.valueName));
    if (row.defaultValue)
        option.setDefaultValue(QString::fromLatin1(row.defaultValue));
    return option;
}

// Reads the values of a part into the options; the first bad one's message.
QString readValues(const QCommandLineParser &parser, const Part &part, Options *o)
{
    for (const OptionRow *row = part.begin; row != part.end; ++row) {
        const QString name = namesOf(*row).constLast();
        if (!row->read || (!row->defaultValue && !parser.isSet(name)))
            continue;
        const QStringList values = !row->valueName   ? QStringList(QString())
                                   : row->repeatable ? parser.values(name)
                                                     : QStringList(parser.value(name));
        for (const QString &value : values) {
            if (!row->read(value, o))
                return QStringLiteral("--") + name + QStringLiteral(": ")
                       + QString::fromLatin1(row->problem).replace(QLatin1String("%1"), value);
        }
    }
    return QString();
}

} // namespace

Options::Outcome Options::parse(const QStringList &arguments, Options *options, QString *error,
                                QString *helpText)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const Part &part : parts) {
        for (const OptionRow *row = part.begin; row != part.end; ++row)
            parser.addOption(commandLineOption(*row));
    }

    *helpText = parser.helpText();
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return Invalid;
    }
    if (parser.isSet(QStringLiteral("help")))
        return ShowHelp;
    if (parser.isSet(QStringLiteral("version")))
        return ShowVersion;
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return Invalid;
    }

    Options o;
    QString problem = readMode(parser, &o.mode);
    for (const Part &part : parts) {
        if (problem.isEmpty())
            problem = readValues(parser, part, &o);
        if (problem.isEmpty() && part.check)
            problem = part.check(o);
    }
    if (!problem.isEmpty()) {
        *error = problem;
        return Invalid;
    }
    // --play sends to where a server started with the same options would listen.
    o.player.host = o.server.address;
    o.player.port = o.server.dataPort;
    *options = o;
    return Run;
}
