// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QtTest>

#include "rdscharset.h"
#include "rdsdecoder.h"
#include "rdsencoder.h"
#include "serversupport.h"

// Groups as the encoder builds them, decoded again; the decoder on its own
// (segment order, A/B flag, end-of-text mark); and the shipped sample log.
class TestRdsCodec : public QObject
{
    Q_OBJECT
private slots:
    void charsetRoundTrip();
    void roundTrip_data();
    void roundTrip();
    void encoderRejects_data();
    void encoderRejects();
    void psPublishedOnlyWhenComplete();
    void radiotextFlagStartsAfresh();
    void radiotextWithoutEndMark();
    void radiotextVersionB();
    void piChange();
    void sampleLogDecodes();
};

void TestRdsCodec::charsetRoundTrip()
{
    // Every code that stands for a character of its own maps back to itself;
    // the only code that shares its character is 0xAB, a second '$'.
    for (int code = 0x20; code <= 0xFE; ++code) {
        if (code == 0x7F)
            continue;
        const QChar ch = RdsCharset::toUnicode(quint8(code));
        const int back = RdsCharset::fromUnicode(ch);
        if (code == 0xAB)
            QCOMPARE(back, int('$'));
        else
            QVERIFY2(back == code, qPrintable(QString::number(code, 16)));
    }
    const QString german = QStringLiteral("ÄÖÜäöüß");
    QCOMPARE(RdsCharset::unencodable(german), QString());
    QCOMPARE(RdsCharset::fromUnicode(u'ä'), 0x91);
    QCOMPARE(RdsCharset::fromUnicode(u'ß'), 0x8D);
    QCOMPARE(RdsCharset::unencodable(QStringLiteral("a–b\u4e2d–")), QStringLiteral("–\u4e2d"));
    // Control codes never decode to a line terminator.
    for (int code : {0x00, 0x0A, 0x0D, 0x1F, 0x7F})
        QCOMPARE(RdsCharset::toUnicode(quint8(code)), QChar(u' '));
}

void TestRdsCodec::roundTrip_data()
{
    QTest::addColumn<quint16>("pi");
    QTest::addColumn<QString>("ps");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("demo") << quint16(0xD3C2) << QStringLiteral("POLYBAND")
                          << QStringList{QStringLiteral("Willkommen bei Polyband!")};
    QTest::newRow("short name, padded")
        << quint16(0x0001) << QStringLiteral("ABC") << QStringList{QStringLiteral("x")};
    QTest::newRow("umlauts") << quint16(0xFFFF) << QStringLiteral("MÜNCHEN")
                             << QStringList{QStringLiteral("Grüße aus Köln, Zürich & Wien: ÄÖÜ")};
    QTest::newRow("full 64, no end mark")
        << quint16(0x1234) << QStringLiteral("RADIO 1")
        << QStringList{QString(QStringLiteral("0123456789ABCDEF")).repeated(4)};
    QTest::newRow("63, end mark in last segment")
        << quint16(0x1234) << QStringLiteral("RADIO 1")
        << QStringList{QString(QStringLiteral("abcdefghi")).repeated(7)};
    QTest::newRow("empty text") << quint16(0x4000) << QStringLiteral("EMPTY")
                                << QStringList{QString()};
    QTest::newRow("three texts in turn")
        << quint16(0xD3C2) << QStringLiteral("POLYBAND")
        << QStringList{QStringLiteral("Erster Text"), QStringLiteral("Second text"),
                       QStringLiteral("Dritter")};
}

void TestRdsCodec::roundTrip()
{
    QFETCH(quint16, pi);
    QFETCH(QString, ps);
    QFETCH(QStringList, texts);

    RdsEncoderSettings settings;
    settings.pi = pi;
    settings.ps = ps;
    settings.radiotexts = texts;
    settings.pty = 10;
    settings.tp = true;
    QString error;
    const QList<RdsGroup> groups = RdsEncoder::encode(settings, &error);
    QVERIFY2(!groups.isEmpty(), qPrintable(error));

    RdsDecoder decoder;
    QStringList published;
    for (const RdsGroup &group : groups) {
        QCOMPARE(group.a, pi);
        QCOMPARE((group.b >> 5) & 0x1F, 10);
        QVERIFY(group.b & 0x0400);
        if (decoder.feed(group) & RdsDecoder::RtChanged)
            published.append(decoder.radiotext());
    }
    QCOMPARE(decoder.piText(), QString::number(pi, 16).toUpper().rightJustified(4, u'0'));
    // The name keeps its padding to eight characters.
    QCOMPARE(decoder.ps(), ps.leftJustified(8));
    QStringList expected;
    for (const QString &text : texts)
        expected.append(text.trimmed());
    QCOMPARE(published, expected);
}

void TestRdsCodec::encoderRejects_data()
{
    QTest::addColumn<QString>("ps");
    QTest::addColumn<QString>("rt");
    QTest::addColumn<int>("groups");

    QTest::newRow("name of 9") << QStringLiteral("NINE CHAR") << QStringLiteral("x") << 0;
    QTest::newRow("text of 65") << QStringLiteral("OK") << QString(65, u'x') << 0;
    QTest::newRow("character outside the set")
        << QStringLiteral("OK") << QStringLiteral("日本") << 0;
    QTest::newRow("too few groups") << QStringLiteral("OK") << QString(64, u'x') << 16;
}

void TestRdsCodec::encoderRejects()
{
    QFETCH(QString, ps);
    QFETCH(QString, rt);
    QFETCH(int, groups);
    RdsEncoderSettings settings;
    settings.pi = 0x1234;
    settings.ps = ps;
    settings.radiotexts = {rt};
    settings.groups = groups;
    QString error;
    QVERIFY(RdsEncoder::encode(settings, &error).isEmpty());
    QVERIFY(!error.isEmpty());
}

void TestRdsCodec::psPublishedOnlyWhenComplete()
{
    RdsEncoderSettings settings;
    settings.pi = 0xD3C2;
    settings.ps = QStringLiteral("POLYBAND");
    const QList<RdsGroup> ps = RdsEncoder::psGroups(settings);
    settings.ps = QStringLiteral("NEWNAME!");
    const QList<RdsGroup> other = RdsEncoder::psGroups(settings);

    RdsDecoder decoder;
    // Out of order; nothing until the fourth segment.
    for (int segment : {2, 0, 3}) {
        QCOMPARE(decoder.feed(ps[segment]) & RdsDecoder::PsChanged, 0);
        QVERIFY(!decoder.hasPs());
    }
    QCOMPARE(decoder.feed(ps[1]) & RdsDecoder::PsChanged, int(RdsDecoder::PsChanged));
    QCOMPARE(decoder.ps(), QStringLiteral("POLYBAND"));
    // The same name again changes nothing.
    for (const RdsGroup &group : ps)
        QCOMPARE(decoder.feed(group), int(RdsDecoder::NoChange));
    // A new name shows only once all of it has arrived.
    for (int segment : {0, 1, 2}) {
        QCOMPARE(decoder.feed(other[segment]), int(RdsDecoder::NoChange));
        QCOMPARE(decoder.ps(), QStringLiteral("POLYBAND"));
    }
    QCOMPARE(decoder.feed(other[3]), int(RdsDecoder::PsChanged));
    QCOMPARE(decoder.ps(), QStringLiteral("NEWNAME!"));
}

void TestRdsCodec::radiotextFlagStartsAfresh()
{
    RdsEncoderSettings settings;
    settings.pi = 0xD3C2;
    const QList<RdsGroup> first = RdsEncoder::radiotextGroups(
        settings, QStringLiteral("AAAAaaaaAAAAaaaaAAAAaaaa"), false);
    const QList<RdsGroup> second = RdsEncoder::radiotextGroups(
        settings, QStringLiteral("BBBBbbbbBBBBbbbbBBBBbbbb"), true);
    QCOMPARE(first.size(), 7);

    RdsDecoder decoder;
    // Half of the first text, then the second text from segment 3 on: with
    // the buffer kept, segments 0..2 of the first would complete a mix.
    for (int s = 0; s < 3; ++s)
        QCOMPARE(decoder.feed(first[s]) & RdsDecoder::RtChanged, 0);
    for (int s = 3; s < second.size(); ++s)
        QCOMPARE(decoder.feed(second[s]) & RdsDecoder::RtChanged, 0);
    QVERIFY(!decoder.hasRadiotext());
    for (int s = 0; s < 3; ++s)
        decoder.feed(second[s]);
    QCOMPARE(decoder.radiotext(), QStringLiteral("BBBBbbbbBBBBbbbbBBBBbbbb"));

    // A shorter text under the other flag leaves nothing of the longer one.
    const QList<RdsGroup> shorter = RdsEncoder::radiotextGroups(settings, QStringLiteral("Kurz"),
                                                                false);
    int changes = 0;
    for (const RdsGroup &group : shorter)
        changes |= decoder.feed(group);
    QVERIFY(changes & RdsDecoder::RtChanged);
    QCOMPARE(decoder.radiotext(), QStringLiteral("Kurz"));
}

void TestRdsCodec::radiotextWithoutEndMark()
{
    // Sixteen segments and no end-of-text mark: published once all 16 are in.
    RdsDecoder decoder;
    const QString text = QString(QStringLiteral("Polyband")).repeated(8);
    for (int s = 15; s >= 0; --s) {
        const QByteArray chunk = text.mid(4 * qsizetype(s), 4).toLatin1();
        const RdsGroup group{0xD3C2, quint16(0x2000 | s),
                             quint16((quint8(chunk[0]) << 8) | quint8(chunk[1])),
                             quint16((quint8(chunk[2]) << 8) | quint8(chunk[3]))};
        const int changes = decoder.feed(group);
        QCOMPARE(bool(changes & RdsDecoder::RtChanged), s == 0);
    }
    QCOMPARE(decoder.radiotext(), text);
}

void TestRdsCodec::radiotextVersionB()
{
    // 2B: two characters per group in block D, block C repeats the PI.
    const QByteArray text = "Hallo Welt\r";
    RdsDecoder decoder;
    int changes = 0;
    for (int s = 0; 2 * qsizetype(s) < text.size(); ++s) {
        const quint8 hi = quint8(text[2 * qsizetype(s)]);
        const quint8 lo = 2 * s + 1 < text.size() ? quint8(text[2 * s + 1]) : quint8(' ');
        changes |= decoder.feed({0xD3C2, quint16(0x2800 | s), 0xD3C2, quint16((hi << 8) | lo)});
    }
    QVERIFY(changes & RdsDecoder::RtChanged);
    QCOMPARE(decoder.radiotext(), QStringLiteral("Hallo Welt"));
}

void TestRdsCodec::piChange()
{
    RdsDecoder decoder;
    QVERIFY(!decoder.hasPi());
    QCOMPARE(decoder.piText(), QString());
    QCOMPARE(decoder.feed({0x00AB, 0x4000, 0, 0}), int(RdsDecoder::PiChanged));
    QCOMPARE(decoder.piText(), QStringLiteral("00AB"));
    QCOMPARE(decoder.feed({0x00AB, 0x4000, 0, 0}), int(RdsDecoder::NoChange));
    QCOMPARE(decoder.feed({0xD3C2, 0x4000, 0, 0}), int(RdsDecoder::PiChanged));
    QCOMPARE(decoder.piText(), QStringLiteral("D3C2"));
}

void TestRdsCodec::sampleLogDecodes()
{
    bool ok = false;
    const QList<RdsGroup> groups = readGroups(QStringLiteral(POLYBAND_SAMPLE_LOG), &ok);
    QVERIFY2(ok, "every line of the sample log is a group");
    // About a minute of playback at the group rate before it loops.
    QVERIFY(groups.size() >= 600);

    // Decoded twice in a row, as the loop plays it: the texts come back in
    // turn, the name and the identification once.
    RdsDecoder decoder;
    QStringList texts;
    QStringList names;
    for (int pass = 0; pass < 2; ++pass) {
        for (const RdsGroup &group : groups) {
            const int changes = decoder.feed(group);
            if (changes & RdsDecoder::RtChanged)
                texts.append(decoder.radiotext());
            if (changes & RdsDecoder::PsChanged)
                names.append(decoder.ps());
        }
    }
    QCOMPARE(decoder.piText(), QStringLiteral("D3C2"));
    QCOMPARE(names, QStringList{QStringLiteral("POLYBAND")});
    const QString german = QStringLiteral(
        "Willkommen bei Polyband! Sie hören RDS vom eigenen Demo-Server.");
    const QString english = QStringLiteral(
        "Welcome to Polyband! This is RDS from the bundled demo server.");
    QCOMPARE(texts, (QStringList{german, english, german, english}));

    // The log is exactly what the encoder mode makes of these settings.
    RdsEncoderSettings settings;
    settings.pi = 0xD3C2;
    settings.ps = QStringLiteral("POLYBAND");
    settings.radiotexts = {german, english};
    settings.groups = int(groups.size());
    QString error;
    QCOMPARE(RdsEncoder::encode(settings, &error), groups);
}

QTEST_GUILESS_MAIN(TestRdsCodec)
#include "tst_rdscodec.moc"
