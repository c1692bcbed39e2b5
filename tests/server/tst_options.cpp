// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include <QFile>

#include "options.h"

// The server's command line as Options::parse reads it: which outcome an
// argument list has and, when it is refused, the exact message (a bad value
// of each option, the edges of the ranges, every rule between options and
// which of two problems is named first); where each option's value lands;
// and the help text, which must stay what options-help.txt holds.
class TestOptions : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: outcome_data() fills a table and outcome() then runs once for
    // each of its rows. fields_data() and fields() work the same way, so renaming one slot of a
    // pair without the other breaks the link.
    void outcome_data();
    void outcome();
    void defaults();
    void fields_data();
    void fields();
    void helpText();
};

// Lets the enum travel in a QVariant, which addColumn and QFETCH rely on for the outcome column.
// It has to stand outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(Options::Outcome)

namespace {

// "--pty 99" as arguments; a value with a blank needs a list of its own.
QStringList args(const char *line)
{
    // Runs of blanks count as one separator and empty parts vanish, so an empty value such as
    // --listen "" cannot be written this way and its row builds the list by hand. Reading the line
    // as UTF-8 keeps arguments like 日本 whole.
    return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
}

// Puts a program name in front, as in a real argument list, so that rows hold just what follows
// it. This name is not the one the help shows: helpText() finds the running test's own name there.
Options::Outcome parse(const QStringList &arguments, Options *options, QString *error,
                       QString *help)
{
    return Options::parse(QStringList{QStringLiteral("polyband-server")} + arguments, options,
                          error, help);
}

// Twelve significant digits hide the noise of binary fractions, and the g format drops trailing
// zeros, so a level prints as a row would write it: 0.09, 0.125, 0 or -1.
QString number(double value)
{
    return QString::number(value, 'g', 12);
}

// Spells a boolean as the expected lists do, as in quiet=true.
QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Every field as name=value, in a fixed order: a value that lands in the
// wrong field shows as two differences from what a row expects.
QStringList fieldsOf(const Options &o)
{
    // Indexed by the numeric value of o.mode, so the names must stand in the order of the
    // enumerators. A new mode needs its name added here, or the lookup reads past the end of the
    // array.
    static const char *const modes[] = {"Serve", "Encode", "Play", "Modulate", "DecodeMpx"};
    const ServerConfig &s = o.server;
    const RdsEncoderSettings &e = o.encoder;
    const PlayerConfig &p = o.player;
    const MpxSettings &m = o.mpx;
    // The order and spelling must match defaultFields entry for entry, since the two lists are
    // compared position by position; a new field goes into both at the same place. The rate is
    // printed as stored, not reduced, so 4750/416 and 2375/208 stay distinct. The pi is padded to
    // four upper-case hex digits, so 7 reads 0007, and radiotexts are joined with a bar to show
    // their number and order.
    return {
        QStringLiteral("mode=%1").arg(QLatin1String(modes[o.mode])),
        QStringLiteral("server.address=%1").arg(s.address.toString()),
        QStringLiteral("server.commandPort=%1").arg(s.commandPort),
        QStringLiteral("server.dataPort=%1").arg(s.dataPort),
        QStringLiteral("server.queueCapacity=%1").arg(s.queueCapacity),
        QStringLiteral("server.groupRate=%1/%2")
            .arg(s.groupRate.numerator)
            .arg(s.groupRate.denominator),
        QStringLiteral("server.maxLineLength=%1").arg(s.maxLineLength),
        QStringLiteral("server.maxClientsPerPort=%1").arg(s.maxClientsPerPort),
        QStringLiteral("server.maxClientsPerAddress=%1").arg(s.maxClientsPerAddress),
        QStringLiteral("server.maxReplyBacklog=%1").arg(s.maxReplyBacklog),
        QStringLiteral("server.writeStallMs=%1").arg(s.writeStallMs),
        QStringLiteral("server.lineTimeoutMs=%1").arg(s.lineTimeoutMs),
        QStringLiteral("server.idleTimeoutMs=%1").arg(s.idleTimeoutMs),
        QStringLiteral("server.linesPerTurn=%1").arg(s.linesPerTurn),
        QStringLiteral("server.passBudgetUs=%1").arg(s.passBudgetUs),
        QStringLiteral("server.fillIntervalMs=%1").arg(s.fillIntervalMs),
        QStringLiteral("server.eventIntervalMs=%1").arg(s.eventIntervalMs),
        QStringLiteral("server.receivedLogPath=%1").arg(s.receivedLogPath),
        QStringLiteral("statsPath=%1").arg(o.statsPath),
        QStringLiteral("quiet=%1").arg(flag(o.quiet)),
        QStringLiteral("encoder.pi=%1")
            .arg(QString::number(e.pi, 16).toUpper().rightJustified(4, u'0')),
        QStringLiteral("encoder.ps=%1").arg(e.ps),
        QStringLiteral("encoder.radiotexts=%1").arg(e.radiotexts.join(u'|')),
        QStringLiteral("encoder.pty=%1").arg(e.pty),
        QStringLiteral("encoder.tp=%1").arg(flag(e.tp)),
        QStringLiteral("encoder.groups=%1").arg(e.groups),
        QStringLiteral("player.host=%1").arg(p.host.toString()),
        QStringLiteral("player.port=%1").arg(p.port),
        QStringLiteral("player.path=%1").arg(p.path),
        QStringLiteral("player.intervalMs=%1").arg(p.intervalMs),
        QStringLiteral("player.throttle=%1").arg(p.throttle),
        QStringLiteral("player.durationMs=%1").arg(p.durationMs),
        QStringLiteral("player.loops=%1").arg(p.loops),
        QStringLiteral("durationMs=%1").arg(o.durationMs),
        QStringLiteral("mpxPath=%1").arg(o.mpxPath),
        QStringLiteral("mpxDevice=%1").arg(o.mpxDevice),
        QStringLiteral("mpx.sampleRate=%1").arg(m.sampleRate),
        QStringLiteral("mpx.pilotLevel=%1").arg(number(m.pilotLevel)),
        QStringLiteral("mpx.rdsLevel=%1").arg(number(m.rdsLevel)),
        QStringLiteral("mpx.toneFrequency=%1").arg(m.toneFrequency),
        QStringLiteral("mpx.toneLevel=%1").arg(number(m.toneLevel)),
        QStringLiteral("mpxFormat=%1")
            .arg(o.mpxFormat == SampleFormat::Int16 ? QLatin1String("s16")
                                                    : QLatin1String("float")),
        QStringLiteral("modulatePath=%1").arg(o.modulatePath),
        QStringLiteral("decodePath=%1").arg(o.decodePath),
    };
}

// What the server runs with when no option is given.
const QStringList defaultFields = {
    QStringLiteral("mode=Serve"),
    QStringLiteral("server.address=127.0.0.1"),
    QStringLiteral("server.commandPort=1248"),
    QStringLiteral("server.dataPort=4001"),
    QStringLiteral("server.queueCapacity=256"),
    QStringLiteral("server.groupRate=2375/208"),
    QStringLiteral("server.maxLineLength=1000"),
    QStringLiteral("server.maxClientsPerPort=64"),
    QStringLiteral("server.maxClientsPerAddress=0"),
    QStringLiteral("server.maxReplyBacklog=262144"),
    QStringLiteral("server.writeStallMs=30000"),
    QStringLiteral("server.lineTimeoutMs=30000"),
    QStringLiteral("server.idleTimeoutMs=86400000"),
    QStringLiteral("server.linesPerTurn=32"),
    QStringLiteral("server.passBudgetUs=1000"),
    QStringLiteral("server.fillIntervalMs=100"),
    QStringLiteral("server.eventIntervalMs=1000"),
    QStringLiteral("server.receivedLogPath="),
    QStringLiteral("statsPath="),
    QStringLiteral("quiet=false"),
    QStringLiteral("encoder.pi=D3C2"),
    QStringLiteral("encoder.ps="),
    QStringLiteral("encoder.radiotexts="),
    QStringLiteral("encoder.pty=0"),
    QStringLiteral("encoder.tp=false"),
    QStringLiteral("encoder.groups=0"),
    QStringLiteral("player.host=127.0.0.1"),
    QStringLiteral("player.port=4001"),
    QStringLiteral("player.path="),
    QStringLiteral("player.intervalMs=60"),
    QStringLiteral("player.throttle=64"),
    QStringLiteral("player.durationMs=0"),
    QStringLiteral("player.loops=0"),
    QStringLiteral("durationMs=0"),
    QStringLiteral("mpxPath="),
    QStringLiteral("mpxDevice="),
    QStringLiteral("mpx.sampleRate=192000"),
    QStringLiteral("mpx.pilotLevel=0.09"),
    QStringLiteral("mpx.rdsLevel=0.04"),
    QStringLiteral("mpx.toneFrequency=0"),
    QStringLiteral("mpx.toneLevel=-1"),
    QStringLiteral("mpxFormat=float"),
    QStringLiteral("modulatePath="),
    QStringLiteral("decodePath="),
};

} // namespace

// Each row gives an argument list, the outcome and the exact message, which is empty unless the
// outcome is Invalid. Rows for a range usually come in pairs, the last value accepted and the
// first one refused, so that a bound moved by one fails a named row.
void TestOptions::outcome_data()
{
    // The values streamed into a row must follow the order and the exact types of these columns,
    // and QFETCH in outcome() asks for them by these names.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Options::Outcome>("outcome");
    QTest::addColumn<QString>("error");
    // An accepted command line must also leave the message empty, so a stray warning written to it
    // would fail the row.
    const auto run = [](const char *name, const QStringList &arguments) {
        QTest::newRow(name) << arguments << Options::Run << QString();
    };
    // The message is decoded as UTF-8 because one of the expected texts holds characters outside
    // ASCII.
    const auto refused = [](const char *name, const QStringList &arguments, const char *error) {
        QTest::newRow(name) << arguments << Options::Invalid << QString::fromUtf8(error);
    };

    run("nothing", {});
    QTest::newRow("-h") << args("-h") << Options::ShowHelp << QString();
    QTest::newRow("--help") << args("--help") << Options::ShowHelp << QString();
    QTest::newRow("-help, a word after one dash")
        << args("-help") << Options::ShowHelp << QString();
    QTest::newRow("-v") << args("-v") << Options::ShowVersion << QString();
    QTest::newRow("--version") << args("--version") << Options::ShowVersion << QString();
    // Help and version come before anything about the values.
    QTest::newRow("help before version")
        << args("--version --help") << Options::ShowHelp << QString();
    QTest::newRow("help before a bad value")
        << args("--pty 99 --help") << Options::ShowHelp << QString();
    QTest::newRow("help before a stray argument")
        << args("--help extra") << Options::ShowHelp << QString();
    QTest::newRow("version before two modes")
        << args("--encode --play x -v") << Options::ShowVersion << QString();
    // What the parser itself refuses comes even before help.
    refused("unknown option", args("--bogus"), "Unknown option 'bogus'.");
    refused("unknown option before help", args("--help --bogus"), "Unknown option 'bogus'.");
    refused("missing value", args("--pty"), "Missing value after '--pty'.");
    refused("value for a flag", args("--quiet=yes"), "Unexpected value after '--quiet'.");
    refused("stray argument", args("extra"), "unexpected argument: extra");
    // Both one and two are stray, and the message names just the one that comes first on the line.
    refused("the first stray argument", args("--quiet one two"), "unexpected argument: one");

    // Each option with a value: a good one, the edges of its range, bad ones.
    refused("listen: a name", args("--listen nowhere"), "--listen: not an IP address: nowhere");
    // The list is built by hand since args() would drop the empty value, and --listen would then
    // be refused for a missing value instead. The expected message keeps its trailing blank, where
    // the empty value is inserted.
    refused("listen: empty", {QStringLiteral("--listen"), QString()},
            "--listen: not an IP address: ");
    run("listen: IPv6", args("--listen ::1"));
    run("listen: localhost", args("--listen localhost"));
    run("command port 0", args("--command-port 0"));
    run("command port 65535", args("--command-port 65535"));
    // 65536 is the first number that does not fit in 16 bits. Narrowed to a port before the check,
    // it would wrap round to 0, which is an accepted port.
    refused("command port 65536", args("--command-port 65536"),
            "--command-port: not a port: 65536");
    // An option with a value takes the next argument even if that starts with a dash, so -1
    // reaches the port check and is not reported as an unknown option.
    refused("command port -1", args("--command-port -1"), "--command-port: not a port: -1");
    refused("command port word", args("--command-port http"), "--command-port: not a port: http");
    run("data port 65535", args("--data-port 65535"));
    refused("data port 70000", args("--data-port 70000"), "--data-port: not a port: 70000");
    run("queue capacity 1", args("--queue-capacity 1"));
    run("queue capacity 1000000", args("--queue-capacity 1000000"));
    refused("queue capacity 0", args("--queue-capacity 0"),
            "--queue-capacity: expected 1 to 1000000");
    refused("queue capacity 1000001", args("--queue-capacity 1000001"),
            "--queue-capacity: expected 1 to 1000000");
    // Zero is a valid rate, stored as 0/1, while a negative rate and a zero denominator are
    // refused below.
    run("group rate 0", args("--group-rate 0"));
    run("group rate fraction", args("--group-rate 1/3"));
    refused("group rate word", args("--group-rate fast"), "--group-rate: not a rate: fast");
    refused("group rate negative", args("--group-rate -1"), "--group-rate: not a rate: -1");
    refused("group rate over zero", args("--group-rate 1/0"), "--group-rate: not a rate: 1/0");
    run("max line 32", args("--max-line 32"));
    run("max line 1048576", args("--max-line 1048576"));
    refused("max line 31", args("--max-line 31"), "--max-line: expected 32 to 1048576");
    refused("max line 1048577", args("--max-line 1048577"), "--max-line: expected 32 to 1048576");
    run("max clients 10000", args("--max-clients 10000"));
    refused("max clients 0", args("--max-clients 0"), "--max-clients: expected 1 to 10000");
    refused("max clients 10001", args("--max-clients 10001"), "--max-clients: expected 1 to 10000");
    // Zero is accepted here, and is the default, whereas --max-clients starts at 1. The two
    // options share their upper bound but not their lower one.
    run("per address 0", args("--max-clients-per-address 0"));
    refused("per address -1", args("--max-clients-per-address -1"),
            "--max-clients-per-address: expected 0 to 10000");
    refused("per address word", args("--max-clients-per-address many"),
            "--max-clients-per-address: expected 0 to 10000");
    // The bound of 864000 seconds is ten days. In milliseconds that is 864000000, which still fits
    // a signed 32-bit integer with its maximum of 2147483647.
    run("line timeout 0", args("--line-timeout 0"));
    run("line timeout 864000", args("--line-timeout 864000"));
    // A thousandth of a second below zero must be refused, so the value has to be checked before
    // any rounding to whole seconds, which would turn it into 0. The row with 864000.5 does the
    // same at the upper end.
    refused("line timeout -0.001", args("--line-timeout -0.001"),
            "--line-timeout: expected 0 to 864000 seconds");
    refused("line timeout 864000.5", args("--line-timeout 864000.5"),
            "--line-timeout: expected 0 to 864000 seconds");
    // The word nan can be read as a floating-point number, and every ordering comparison with it
    // is false. A check that refuses what is below the minimum or above the maximum would let it
    // through; the check has to ask whether the value lies inside the range.
    refused("line timeout nan", args("--line-timeout nan"),
            "--line-timeout: expected 0 to 864000 seconds");
    refused("idle timeout word", args("--idle-timeout soon"),
            "--idle-timeout: expected 0 to 864000 seconds");
    refused("idle timeout 864001", args("--idle-timeout 864001"),
            "--idle-timeout: expected 0 to 864000 seconds");
    run("pi FFFF", args("--pi FFFF"));
    run("pi one digit", args("--pi 7"));
    // Five digits are one too many and the value, hex 10000, is also one more than FFFF, the
    // largest that four digits can hold.
    refused("pi five digits", args("--pi 10000"), "--pi: expected 1 to 4 hex digits");
    refused("pi not hex", args("--pi D3G2"), "--pi: expected 1 to 4 hex digits");
    refused("pi empty", {QStringLiteral("--pi"), QString()}, "--pi: expected 1 to 4 hex digits");
    run("pty 31", args("--pty 31"));
    refused("pty 32", args("--pty 32"), "--pty: expected 0 to 31");
    refused("pty -1", args("--pty -1"), "--pty: expected 0 to 31");
    run("groups 10000000", args("--groups 10000000"));
    refused("groups 10000001", args("--groups 10000001"), "--groups: expected 0 to 10000000");
    refused("groups -1", args("--groups -1"), "--groups: expected 0 to 10000000");
    run("interval 1", args("--interval 1"));
    // The interval is in milliseconds, so the upper bound is one hour. fields_data() shows the
    // number stored unchanged, unlike the options given in seconds, which are multiplied by 1000.
    run("interval 3600000", args("--interval 3600000"));
    refused("interval 0", args("--interval 0"), "--interval: expected 1 to 3600000");
    refused("interval 3600001", args("--interval 3600001"), "--interval: expected 1 to 3600000");
    // This is the lowest 32-bit integer, and 2147483648 in the next row is one more than the
    // highest. The option has no narrower range of its own, which is why its message gives no
    // bounds.
    run("throttle below zero", args("--throttle -2147483648"));
    refused("throttle past int", args("--throttle 2147483648"), "--throttle: not a number");
    refused("throttle word", args("--throttle low"), "--throttle: not a number");
    run("duration 864000", args("--duration 864000"));
    refused("duration 864001", args("--duration 864001"),
            "--duration: expected 0 to 864000 seconds");
    // A duration takes whole seconds, unlike the two timeouts, where 0.3 is a valid value. The
    // message is the same for a fraction as for a number out of range.
    refused("duration a fraction", args("--duration 1.5"),
            "--duration: expected 0 to 864000 seconds");
    run("loops 1000000", args("--loops 1000000"));
    refused("loops 1000001", args("--loops 1000001"), "--loops: expected 0 to 1000000");
    // By itself the option takes any rate from 1 to 10000000. The limit to 192000 or 228000
    // applies when a multiplex is to be made, and the rows with --mpx and --mpx-device below cover
    // it.
    run("mpx rate 1 without a multiplex", args("--mpx-rate 1"));
    refused("mpx rate 0", args("--mpx-rate 0"), "--mpx-rate: not a sample rate: 0");
    refused("mpx rate 10000001", args("--mpx-rate 10000001"),
            "--mpx-rate: not a sample rate: 10000001");
    refused("mpx rate word", args("--mpx-rate fast"), "--mpx-rate: not a sample rate: fast");
    // The format names are matched with their case, so S16 is refused although s16 is accepted.
    refused("mpx format", args("--mpx-format S16"), "--mpx-format: expected float or s16");
    run("mpx pilot 0", args("--mpx-pilot 0"));
    refused("mpx pilot 100.1", args("--mpx-pilot 100.1"), "--mpx-pilot: expected 0 to 100 percent");
    refused("mpx pilot -0.1", args("--mpx-pilot -0.1"), "--mpx-pilot: expected 0 to 100 percent");
    refused("mpx pilot word", args("--mpx-pilot some"), "--mpx-pilot: expected 0 to 100 percent");
    // With the default pilot of 9 percent the levels come to 109 percent. The row passes because
    // the sum is not checked until a multiplex is asked for.
    run("mpx rds 100 without a multiplex", args("--mpx-rds 100"));
    refused("mpx rds 101", args("--mpx-rds 101"), "--mpx-rds: expected 0 to 100 percent");
    refused("mpx rds nan", args("--mpx-rds nan"), "--mpx-rds: expected 0 to 100 percent");
    // Zero lies outside the 20 to 15000 Hz that the message names, yet it is accepted, being the
    // default frequency. 19 is then refused as too low, so the range check must make an exception
    // for exactly 0.
    run("mpx tone 0", args("--mpx-tone 0"));
    run("mpx tone 20", args("--mpx-tone 20"));
    run("mpx tone 15000", args("--mpx-tone 15000"));
    refused("mpx tone 19", args("--mpx-tone 19"), "--mpx-tone: expected 20 to 15000 Hz");
    refused("mpx tone 15001", args("--mpx-tone 15001"), "--mpx-tone: expected 20 to 15000 Hz");
    refused("mpx tone -1", args("--mpx-tone -1"), "--mpx-tone: expected 20 to 15000 Hz");
    run("mpx tone level 0", args("--mpx-tone-level 0"));
    refused("mpx tone level 100.5", args("--mpx-tone-level 100.5"),
            "--mpx-tone-level: expected 0 to 100 percent");
    refused("mpx tone level empty", {QStringLiteral("--mpx-tone-level"), QString()},
            "--mpx-tone-level: expected 0 to 100 percent");

    // The modes exclude each other.
    refused("encode and play", args("--encode --play x"),
            "--encode, --play, --modulate and --decode-mpx exclude each other");
    // The --mpx - is there so that --modulate has the output it needs, leaving the clash of modes
    // as the one thing to complain about.
    refused("modulate and decode", args("--modulate x --decode-mpx y --mpx -"),
            "--encode, --play, --modulate and --decode-mpx exclude each other");
    refused("all four modes", args("--encode --play a --modulate b --decode-mpx c"),
            "--encode, --play, --modulate and --decode-mpx exclude each other");
    run("one mode", args("--decode-mpx y"));

    // The encoder checks its texts only when it is to encode them.
    refused("encode: name too long",
            {QStringLiteral("--encode"), QStringLiteral("--ps"), QStringLiteral("MUCH TOO LONG")},
            "programme service name longer than 8 characters");
    // 65 characters are one over the limit. The array behind qPrintable lives until the end of the
    // full expression, long enough because the helper turns the text into a QString before it
    // returns.
    refused(
        "encode: text too long",
        {QStringLiteral("--encode"), QStringLiteral("--rt"), QString(65, u'x')},
        qPrintable(QStringLiteral("radiotext longer than 64 characters: ") + QString(65, u'x')));
    // The message names 日 and 本 once each, although 本 comes again in the second radiotext, and
    // leaves out é, which the encoder can carry.
    refused("encode: characters outside the set", args("--encode --ps 日本 --rt ok --rt 本é"),
            "characters RDS cannot carry: 日本");
    // EIGHT CH has exactly 8 characters, blank included, and the radiotext exactly 64, so both sit
    // on their limits.
    run("encode: texts of the longest",
        {QStringLiteral("--encode"), QStringLiteral("--ps"), QStringLiteral("EIGHT CH"),
         QStringLiteral("--rt"), QString(64, u'x')});
    // NINECHARS is one character over the limit, and the same name is refused in the rows below
    // that add --encode.
    run("serving: a name too long is not checked", args("--ps NINECHARS"));

    // Where the multiplex goes, and what goes with it.
    run("mpx to a file", args("--mpx out.wav"));
    run("mpx to a device", args("--mpx-device hw:1,0"));
    refused("mpx and mpx device", args("--mpx out.wav --mpx-device hw:1,0"),
            "--mpx and --mpx-device exclude each other");
    refused("modulate without mpx", args("--modulate log.rds"),
            "--modulate writes to --mpx FILE (or - for standard output)");
    refused("modulate to a device", args("--modulate log.rds --mpx-device hw:1,0"),
            "--modulate writes to --mpx FILE (or - for standard output)");
    // Two rules are broken here, since --modulate does not write to a device either. The clash
    // between the two outputs is reported first.
    refused("modulate to a file and a device", args("--modulate log.rds --mpx - --mpx-device hw"),
            "--mpx and --mpx-device exclude each other");
    run("modulate to standard output", args("--modulate - --mpx -"));
    refused("encode with mpx", args("--encode --mpx out.wav"),
            "--mpx and --mpx-device go with serving or --modulate");
    refused("play with mpx device", args("--play log.rds --mpx-device hw"),
            "--mpx and --mpx-device go with serving or --modulate");
    refused("decode with mpx", args("--decode-mpx in.wav --mpx out.wav"),
            "--mpx and --mpx-device go with serving or --modulate");
    // A recording to be decoded may have any sample rate, while the next row shows the same 44100
    // refused when the multiplex is to be made.
    run("decode: any raw rate", args("--decode-mpx - --mpx-rate 44100"));
    refused("mpx: a rate it cannot make", args("--mpx out.wav --mpx-rate 44100"),
            "--mpx: sample rate 44100 Hz: expected 192000 or 228000");
    run("mpx at 228000", args("--mpx out.wav --mpx-rate 228000"));
    refused("mpx device: a rate it cannot make", args("--mpx-device hw --mpx-rate 48000"),
            "--mpx-device: sample rate 48000 Hz: expected 192000 or 228000");
    // The default RDS level of 4 percent counts even though the line does not give it: 97 + 4 =
    // 101.
    refused("mpx device: levels over full scale", args("--mpx-device hw --mpx-pilot 97"),
            "--mpx-device: pilot, RDS and tone levels add up to more than 100 %");
    refused("mpx: levels over full scale", args("--mpx - --mpx-pilot 50 --mpx-rds 50.5"),
            "--mpx: pilot, RDS and tone levels add up to more than 100 %");
    // The sum takes in the defaults for the pilot and RDS: 9 + 4 + 88 = 101 percent. At 87 the
    // same tone would come to exactly 100.
    refused("mpx: a tone too loud", args("--mpx - --mpx-tone 1000 --mpx-tone-level 88"),
            "--mpx: pilot, RDS and tone levels add up to more than 100 %");
    // 10.1 + 4.2 + 85.7 is exactly 100 on paper, but none of the three has an exact binary form,
    // so the computed sum can land a hair above full scale. The check needs a small tolerance to
    // accept this line.
    run("mpx: levels of exactly full scale",
        args("--mpx - --mpx-tone 1000 --mpx-pilot 10.1 --mpx-rds 4.2 --mpx-tone-level 85.7"));
    run("levels unchecked without a multiplex", args("--mpx-pilot 60 --mpx-rds 60"));
    // 4750/416 is 2375/208 with both parts doubled. The rates must be compared by value, as
    // comparing numerators and denominators one by one would refuse this line.
    run("mpx device: the RDS rate written otherwise",
        args("--mpx-device hw --group-rate 4750/416"));
    // 2375/208 is about 11.418, so 11.42 is close but not equal. The device gets no tolerance for
    // the rate, in contrast to the sum of the levels.
    refused("mpx device: another rate", args("--mpx-device hw --group-rate 11.42"),
            "--mpx-device needs the RDS group rate 2375/208: the sound card's clock paces the "
            "groups");
    refused("mpx device: a held queue", args("--mpx-device hw --group-rate 0"),
            "--mpx-device needs the RDS group rate 2375/208: the sound card's clock paces the "
            "groups");
    run("mpx file: any rate", args("--mpx - --group-rate 0"));

    // Of two problems, the one named is the first in this order: the modes,
    // the values in the order of --help with the encoder's texts after
    // --groups, then the multiplex.
    refused("modes before values", args("--pty 99 --encode --play x"),
            "--encode, --play, --modulate and --decode-mpx exclude each other");
    refused("stray argument before modes", args("--encode --play x y"), "unexpected argument: y");
    // The options stand on the line in the reverse of the order in the help, so a parser that
    // checked them as they came would name --mpx-tone first.
    refused("values in the order of help", args("--mpx-tone 5 --pty 99 --command-port x"),
            "--command-port: not a port: x");
    // Together with the next row this pins the place of the text check: after --groups and before
    // --interval.
    refused("groups before the encoder's texts", args("--encode --ps NINECHARS --groups -1"),
            "--groups: expected 0 to 10000000");
    refused("the encoder's texts before interval", args("--encode --ps NINECHARS --interval 0"),
            "programme service name longer than 8 characters");
    refused("values before the multiplex", args("--encode --mpx - --mpx-tone-level 101"),
            "--mpx-tone-level: expected 0 to 100 percent");
    refused("the encoder's texts before the multiplex", args("--encode --ps NINECHARS --mpx -"),
            "programme service name longer than 8 characters");
    // The levels come to 9 + 99 = 108 percent and the rate is not 2375/208, so both rules for a
    // device are broken and the order between them shows.
    refused("mpx levels before the device's rate",
            args("--mpx-device hw --mpx-rds 99 --group-rate 1"),
            "--mpx-device: pilot, RDS and tone levels add up to more than 100 %");
}

// Runs one row of the table on a fresh Options. A failed QCOMPARE returns from the slot at once,
// so the message is not compared when the outcome is already wrong.
void TestOptions::outcome()
{
    QFETCH(QStringList, arguments);
    QFETCH(Options::Outcome, outcome);
    QFETCH(QString, error);
    Options options;
    QString said;
    QString help;
    QCOMPARE(parse(arguments, &options, &said, &help), outcome);
    QCOMPARE(said, error);
    // The help must be filled in whatever the outcome, for a refused line and a normal run alike.
    // helpText() depends on this when it takes the help from a refused line.
    QVERIFY(help.contains(QLatin1String("--decode-mpx <FILE>")));
}

void TestOptions::defaults()
{
    Options options;
    // Two fields start with values that are not their defaults. The comparison below expects 1248
    // and D3C2, so it passes only if the parser overwrites what the caller's object held before.
    options.server.commandPort = 1;
    options.encoder.pi = 1;
    QString error;
    QString help;
    QCOMPARE(parse({}, &options, &error, &help), Options::Run);
    QCOMPARE(fieldsOf(options), defaultFields);
}

void TestOptions::fields_data()
{
    // What each option sets: "name=value" of every field that differs from
    // the defaults.
    QTest::addColumn<QStringList>("arguments");
    // A row lists just what changes, and fields() fills in the rest from the defaults. An option
    // that also touches a field not listed here therefore fails its row. A value with a blank,
    // such as RADIO 1, needs a list built by hand in this column too.
    QTest::addColumn<QStringList>("changed");

    // The address goes to the server and to the player alike, and --data-port likewise sets the
    // port of both. Rows with these options must list both fields.
    QTest::newRow("listen") << args("--listen 10.1.2.3")
                            << args("server.address=10.1.2.3 player.host=10.1.2.3");
    QTest::newRow("listen IPv6") << args("--listen ::1")
                                 << args("server.address=::1 player.host=::1");
    QTest::newRow("listen localhost")
        << args("--listen 0.0.0.0 --listen localhost") << QStringList();
    QTest::newRow("one dash, equals sign")
        << args("-listen=10.0.0.9") << args("server.address=10.0.0.9 player.host=10.0.0.9");
    QTest::newRow("command port") << args("--command-port 0") << args("server.commandPort=0");
    QTest::newRow("data port") << args("--data-port 65535")
                               << args("server.dataPort=65535 player.port=65535");
    QTest::newRow("queue capacity")
        << args("--queue-capacity 1000000") << args("server.queueCapacity=1000000");
    // A decimal becomes a fraction over a power of ten, 11.5 giving 115/10, and is not reduced to
    // 23/2. The fraction in the next row is kept as written too.
    QTest::newRow("group rate decimal")
        << args("--group-rate 11.5") << args("server.groupRate=115/10");
    QTest::newRow("group rate fraction")
        << args("--group-rate 4750/416") << args("server.groupRate=4750/416");
    QTest::newRow("group rate 0") << args("--group-rate 0") << args("server.groupRate=0/1");
    QTest::newRow("max line") << args("--max-line 32") << args("server.maxLineLength=32");
    QTest::newRow("max clients") << args("--max-clients 10000")
                                 << args("server.maxClientsPerPort=10000");
    QTest::newRow("per address") << args("--max-clients-per-address 10000")
                                 << args("server.maxClientsPerAddress=10000");
    // Seconds are stored as milliseconds with the fraction kept: 0.3 becomes 300.
    QTest::newRow("line timeout") << args("--line-timeout 0.3") << args("server.lineTimeoutMs=300");
    QTest::newRow("idle timeout") << args("--idle-timeout 864000")
                                  << args("server.idleTimeoutMs=864000000");
    QTest::newRow("stats") << args("--stats s.json") << args("statsPath=s.json");
    QTest::newRow("log received") << args("--log-received got.rds")
                                  << args("server.receivedLogPath=got.rds");
    QTest::newRow("quiet") << args("--quiet") << args("quiet=true");
    QTest::newRow("q") << args("-q") << args("quiet=true");
    QTest::newRow("encode") << args("--encode") << args("mode=Encode");
    QTest::newRow("pi") << args("--pi 1a2b") << args("encoder.pi=1A2B");
    QTest::newRow("ps") << QStringList{QStringLiteral("--ps"), QStringLiteral("RADIO 1")}
                        << QStringList{QStringLiteral("encoder.ps=RADIO 1")};
    // A repeated --rt adds to the list in the order given, whereas for --pty and --mpx-tone-level
    // the last value replaces the earlier ones, as the final row of this table shows.
    QTest::newRow("rt twice") << args("--rt first --rt second")
                              << args("encoder.radiotexts=first|second");
    QTest::newRow("pty") << args("--pty 31") << args("encoder.pty=31");
    QTest::newRow("tp") << args("--tp") << args("encoder.tp=true");
    QTest::newRow("groups") << args("--groups 10000000") << args("encoder.groups=10000000");
    QTest::newRow("encode all") << args("--encode --pi 0 --ps P --rt R --pty 3 --tp --groups 8")
                                << args("mode=Encode encoder.pi=0000 encoder.ps=P "
                                        "encoder.radiotexts=R encoder.pty=3 encoder.tp=true "
                                        "encoder.groups=8");
    QTest::newRow("play") << args("--play log.rds") << args("mode=Play player.path=log.rds");
    QTest::newRow("interval") << args("--interval 3600000") << args("player.intervalMs=3600000");
    QTest::newRow("throttle") << args("--throttle -5") << args("player.throttle=-5");
    // One option sets two fields, the player's own duration and the general one, both in
    // milliseconds.
    QTest::newRow("duration") << args("--duration 864000")
                              << args("player.durationMs=864000000 durationMs=864000000");
    QTest::newRow("loops") << args("--loops 1000000") << args("player.loops=1000000");
    QTest::newRow("play all")
        << args("--play p.rds --listen 10.0.0.2 --data-port 9 --interval 5 --throttle 7 "
                "--duration 3 --loops 2")
        << args("mode=Play server.address=10.0.0.2 server.dataPort=9 player.host=10.0.0.2 "
                "player.port=9 player.path=p.rds player.intervalMs=5 player.throttle=7 "
                "player.durationMs=3000 player.loops=2 durationMs=3000");
    QTest::newRow("mpx") << args("--mpx out.wav") << args("mpxPath=out.wav");
    QTest::newRow("mpx device") << args("--mpx-device hw:1,0") << args("mpxDevice=hw:1,0");
    QTest::newRow("mpx rate") << args("--mpx-rate 228000") << args("mpx.sampleRate=228000");
    QTest::newRow("mpx format s16") << args("--mpx-format s16") << args("mpxFormat=s16");
    // float is already the default, so nothing changes and the row proves no more than that the
    // word is accepted and does not select the other format.
    QTest::newRow("mpx format float") << args("--mpx-format float") << QStringList();
    QTest::newRow("mpx pilot") << args("--mpx-pilot 0") << args("mpx.pilotLevel=0");
    // Levels are given in percent and stored as a fraction of full scale, so 12.5 becomes 0.125.
    QTest::newRow("mpx rds") << args("--mpx-rds 12.5") << args("mpx.rdsLevel=0.125");
    QTest::newRow("mpx tone") << args("--mpx-tone 15000") << args("mpx.toneFrequency=15000");
    QTest::newRow("mpx tone level") << args("--mpx-tone-level 50") << args("mpx.toneLevel=0.5");
    // An explicit 0 must be stored as 0 and stay distinct from the default of -1, which marks a
    // level that was not given.
    QTest::newRow("mpx tone level 0") << args("--mpx-tone-level 0") << args("mpx.toneLevel=0");
    QTest::newRow("modulate") << args("--modulate log.rds --mpx - --mpx-format s16")
                              << args("mode=Modulate modulatePath=log.rds mpxPath=- "
                                      "mpxFormat=s16");
    QTest::newRow("decode") << args("--decode-mpx rec.wav --mpx-rate 44100 --stats m.json")
                            << args("mode=DecodeMpx decodePath=rec.wav mpx.sampleRate=44100 "
                                    "statsPath=m.json");
    QTest::newRow("the last of a repeated option")
        << args("--pty 3 --pty 4 --mpx-tone-level 10 --mpx-tone-level 20")
        << args("encoder.pty=4 mpx.toneLevel=0.2");
}

void TestOptions::fields()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, changed);
    // A copy, since the list of defaults is shared by all rows and by defaults() and must stay as
    // it is.
    QStringList expected = defaultFields;
    for (const QString &change : changed) {
        // The equals sign is kept so that the whole name has to match: encoder.pi=1A2B looks for
        // an entry starting with encoder.pi= and not for any longer name with the same beginning.
        const QString name = change.section(u'=', 0, 0) + u'=';
        const auto field = std::find_if(expected.begin(), expected.end(),
                                        [&](const QString &f) { return f.startsWith(name); });
        // A misspelt name in a row fails here with the text of the change. The check also guards
        // the assignment after it, which would otherwise write through the end iterator.
        QVERIFY2(field != expected.end(), qPrintable(change));
        *field = change;
    }
    Options options;
    QString error;
    QString help;
    // The outcome comes first, so that a line refused by mistake is reported as such and not as a
    // long difference between field lists.
    QCOMPARE(parse(arguments, &options, &error, &help), Options::Run);
    QCOMPARE(fieldsOf(options), expected);
}

void TestOptions::helpText()
{
    // The help names the program as it was started; the file, as installed.
    QFile file(QStringLiteral(POLYBAND_OPTIONS_HELP));
    // Text mode turns Windows line ends into plain newlines, so the comparison holds however the
    // file was checked out. If it cannot be opened, the slot ends here with the system's reason.
    QVERIFY2(file.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(file.errorString()));
    const QString expected = QString::fromUtf8(file.readAll());
    Options options;
    QString error;
    QString help;
    // Any line would do, as the help is filled in for each outcome; the result is ignored because
    // outcome() already covers this one.
    parse(args("--bogus"), &options, &error, &help);
    const QString started = QStringLiteral("Usage: ") + QCoreApplication::arguments().constFirst();
    // The blank after the name makes sure that the name ends there. Without this check the
    // replacement below would cut a fixed number of characters from a text that may start
    // differently.
    QVERIFY2(help.startsWith(started + u' '), qPrintable(help.left(200)));
    // Swaps just the opening of the text, by length, so the rest of the help reaches the
    // comparison untouched.
    help.replace(0, started.size(), QStringLiteral("Usage: polyband-server"));
    QCOMPARE(help, expected);
}

// Creates a QCoreApplication without any GUI, so the test runs with no display, and helpText() has
// an application to ask for its arguments. The moc output is included after it because the class
// with Q_OBJECT is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
