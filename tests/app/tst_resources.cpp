// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The embedded pictures as the program gets them: linked in through the
// polyband library and registered by static initialisation (no test calls
// Q_INIT_RESOURCE). Also the Windows icon files in the source tree, which
// only a Windows build compiles in.
#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QResource>
#include <QtEndian>

#include "testsupport.h"

namespace {

// Each size names a picture :/appicon/gear-N.png and gives gear() one row. The .ico test loads
// gears by the size of the icon entry, so 16, 24, 32, 48 and 256 are needed there too.
const int gearSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The fifteen pictures, each with name@2x.png and name@3x.png beside it.
const char *const pictureNames[] = {
    "close", "16velmora", "connect", "up",   "16stop", "velmora", "antenna", "16play",
    "add",   "delete",    "down",    "edit", "find",   "help",    "new",
};

// Width and height from the IHDR chunk, with its bit depth and colour type.
struct PngHeader
{
    // These defaults are what a failed parse returns. Tests that look at bitDepth and colourType
    // without asking for valid still fail then, because -1 equals neither 8 nor 6.
    bool valid = false;
    quint32 width = 0, height = 0;
    int bitDepth = -1, colourType = -1;
};

// Works on fixed offsets and does not walk the chunks, since a PNG must have IHDR as its first
// chunk. Data that is too short or has another signature comes back with valid false.
PngHeader pngHeader(const QByteArray &data)
{
    PngHeader h;
    // 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 for the length, 4 for the
    // type, 13 of data and 4 of checksum. The size test comes first and covers the reads up to
    // p[25] below.
    if (data.size() < 33 || !data.startsWith("\x89PNG\r\n\x1a\n") || data.mid(12, 4) != "IHDR")
        return h;
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    h.valid = true;
    // The IHDR data starts at 16, after the signature (0 to 7), the chunk length (8 to 11) and the
    // type (12 to 15). PNG stores its numbers with the high byte first.
    h.width = qFromBigEndian<quint32>(p + 16);
    h.height = qFromBigEndian<quint32>(p + 20);
    h.bitDepth = p[24];
    h.colourType = p[25];
    return h;
}

// Takes resource paths and disk paths alike. A file that cannot be opened gives the same empty
// array as an empty file; callers notice through a wrong hash, an invalid header or a failed
// parse.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One picture of a Windows .ico file, decoded from its DIB.
struct IcoEntry
{
    int size = 0;        // width, 256 stored as 0
    int heightField = 0; // height from the directory entry
    // The depth according to the directory entry. dibBits holds the depth according to the bitmap
    // itself, and the two are kept apart so that a test can compare them.
    int bitsPerPixel = 0;
    int planes = 0;
    quint32 bytes = 0, offset = 0;
    bool png = false;
    // From the BITMAPINFOHEADER.
    quint32 headerSize = 0, compression = 0;
    qint32 dibWidth = 0, dibHeight = 0;
    int dibBits = 0;
    // Stays null when the entry is not decoded, which is how the tests learn of a bitmap whose
    // header or length does not fit.
    QImage image;                      // colour with alpha; 8-bit pictures get alpha from the mask
    bool maskedColourNonBlack = false; // a masked 8-bit pixel whose colour is not black
};

// No bounds check here or in le32: the caller must have made sure that the two or four bytes lie
// within d. The offset need not be aligned.
quint16 le16(const QByteArray &d, qsizetype at)
{
    return qFromLittleEndian<quint16>(d.constData() + at);
}
quint32 le32(const QByteArray &d, qsizetype at)
{
    return qFromLittleEndian<quint32>(d.constData() + at);
}

// Reads the 1-bit transparency mask that follows the colour rows; a set bit means the pixel is
// transparent. x and y count from the top left corner of the picture, although the rows are stored
// from the bottom.
bool maskBit(const QByteArray &d, qsizetype maskStart, int size, int x, int y)
{
    // Mask rows are padded to whole groups of 32 bits: 16, 24 and 32 pixels take 4 bytes, 48
    // pixels take 8.
    const int stride = (size + 31) / 32 * 4;
    const qsizetype row = maskStart + qsizetype(size - 1 - y) * stride; // bottom-up
    // The leftmost pixel is the highest bit of its byte. For x = 10 that is byte 1 and 0x80 >> 2,
    // which is 0x20.
    return uchar(d[row + x / 8]) & (0x80 >> (x % 8));
}

// Parses the directory and decodes every uncompressed DIB; fails the
// calling test (and returns an empty list) on anything malformed.
QList<IcoEntry> parseIco(const QByteArray &d)
{
    // Two passes: the first reads the directory and checks that each entry lies inside the file,
    // the second decodes pixels on the strength of those checks. An empty result stops both
    // callers at their comparison with nine entries.
    QList<IcoEntry> entries;
    // The 6-byte file header holds a reserved 0, the type (1 for icons) and the number of entries.
    if (d.size() < 6 || le16(d, 0) != 0 || le16(d, 2) != 1) {
        qWarning("not an icon file");
        return {};
    }
    const int count = le16(d, 4);
    // A directory entry takes 16 bytes, so nine entries need 6 + 144 = 150 bytes before any
    // picture data.
    if (d.size() < 6 + 16 * count) {
        qWarning("directory cut short");
        return {};
    }
    for (int i = 0; i < count; ++i) {
        const qsizetype at = 6 + 16 * i;
        IcoEntry e;
        // The directory has one byte for the width, which cannot hold 256, so 0 stands for it.
        // This also keeps size between 1 and 256, and the offset sums below small.
        e.size = uchar(d[at]) ? uchar(d[at]) : 256;
        e.heightField = uchar(d[at + 1]) ? uchar(d[at + 1]) : 256;
        e.planes = le16(d, at + 4);
        e.bitsPerPixel = le16(d, at + 6);
        e.bytes = le32(d, at + 8);
        e.offset = le32(d, at + 12);
        // Added in 64 bits, because two 32-bit values could wrap: 0xFFFFFFF0 + 0x20 would come out
        // as 0x10 and pass. The minimum of 40 bytes is the length of a BITMAPINFOHEADER and covers
        // the header reads below.
        if (e.offset + quint64(e.bytes) > quint64(d.size()) || e.bytes < 40) {
            qWarning("entry %d lies outside the file", i);
            return {};
        }
        // A PNG entry has no BITMAPINFOHEADER, so its header fields stay 0 and the second pass
        // skips it.
        e.png = d.mid(e.offset, 8).startsWith("\x89PNG");
        if (!e.png) {
            e.headerSize = le32(d, e.offset);
            // Signed, as in the header itself, where a negative height marks rows stored from the
            // top. Such a bitmap fails the comparison with 2 * size and is not decoded.
            e.dibWidth = qint32(le32(d, e.offset + 4));
            e.dibHeight = qint32(le32(d, e.offset + 8));
            e.dibBits = le16(d, e.offset + 14);
            e.compression = le32(d, e.offset + 16);
        }
        entries.append(e);
    }

    for (IcoEntry &e : entries) {
        // The layout computed below holds just for this shape: a 40-byte header, square,
        // uncompressed, 8 or 32 bits, with the height counting colour rows and mask rows together.
        // For other entries image stays null.
        if (e.png || e.headerSize != 40 || e.dibWidth != e.size || e.dibHeight != 2 * e.size
            || e.compression != 0 || (e.dibBits != 8 && e.dibBits != 32))
            continue; // reported by the caller's comparisons
        const int n = e.size;
        const qsizetype palette = e.offset + 40;
        // An 8-bit picture is taken to have a full palette of 256 four-byte colours, 1024 bytes. A
        // shorter palette shows up as a wrong total length.
        const qsizetype pixels = palette + (e.dibBits == 8 ? 256 * 4 : 0);
        // Colour rows are padded to a multiple of 4 bytes.
        const int rowBytes = (n * e.dibBits / 8 + 3) / 4 * 4;
        const qsizetype mask = pixels + qsizetype(rowBytes) * n;
        const qsizetype end = mask + qsizetype((n + 31) / 32 * 4) * n;
        // The parts must fill the entry exactly. At 16 pixels that is 40 + 1024 + 256 + 64 = 1384
        // bytes for 8 bits and 40 + 1024 + 64 = 1128 for 32 bits. Since the first pass placed the
        // entry inside the file, this equality also keeps the unchecked pixel and mask reads below
        // in bounds.
        if (end != e.offset + qsizetype(e.bytes)) {
            qWarning("%dx%d at %d bits: %lld bytes of data, directory says %u", n, n, e.dibBits,
                     qlonglong(end - e.offset), e.bytes);
            continue;
        }
        e.image = QImage(n, n, QImage::Format_ARGB32);
        for (int y = 0; y < n; ++y) {
            // Picture row 0 is the last one stored, as with the mask.
            const qsizetype row = pixels + qsizetype(n - 1 - y) * rowBytes;
            for (int x = 0; x < n; ++x) {
                const bool masked = maskBit(d, mask, n, x, y);
                QRgb px;
                if (e.dibBits == 32) {
                    const qsizetype p = row + 4 * qsizetype(x);
                    // Stored as blue, green, red, alpha. The picture's own alpha is used and the
                    // mask is left out of account.
                    px = qRgba(uchar(d[p + 2]), uchar(d[p + 1]), uchar(d[p]), uchar(d[p + 3]));
                } else {
                    const qsizetype p = palette + 4 * qsizetype(uchar(d[row + x]));
                    // A palette colour is blue, green, red and an unused byte, so the alpha has to
                    // come from the mask: 0 or 255, nothing between.
                    px = qRgba(uchar(d[p + 2]), uchar(d[p + 1]), uchar(d[p]), masked ? 0 : 255);
                    // The colour is still in px although its alpha is 0. Under the mask it must be
                    // black, because classic icon drawing combines it with the background by XOR,
                    // and another colour would show as a tint. qRgb sets the alpha to 255 on both
                    // sides, so the colours alone are compared.
                    if (masked && qRgb(qRed(px), qGreen(px), qBlue(px)) != qRgb(0, 0, 0))
                        e.maskedColourNonBlack = true;
                }
                e.image.setPixel(x, y, px);
            }
        }
    }
    return entries;
}

// The build has to define POLYBAND_SOURCE_DIR as a string literal; it is joined with the "/" at
// compile time.
QString sourcePath(const QString &relative)
{
    return QStringLiteral(POLYBAND_SOURCE_DIR "/") + relative;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot with a _data partner once per row. The tests
// share no state, so each can be run by itself.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void iconsDirectoryHoldsTheFifteenPicturesAndTheirScaledCopies();
    void picture_data();
    void picture();
    void scaledCopy_data();
    void scaledCopy();
    void scaledCopyPickedOnScaledScreen();
    void antennaIsBlackOnTransparent();
    void gear_data();
    void gear();
    void windowsIconHasTheNineBitmaps();
    void windowsIconShowsTheGear();
    void resourceScriptNamesTheIcon();
};

// The lists must be equal, so a surplus file fails as a missing one does: 15 names with 3 suffixes
// make 45 files. The table is not in alphabetical order, hence the sort before comparing with a
// listing sorted by name.
void TestResources::iconsDirectoryHoldsTheFifteenPicturesAndTheirScaledCopies()
{
    QStringList expected;
    for (const char *name : pictureNames) {
        for (const char *suffix : {".png", "@2x.png", "@3x.png"})
            expected.append(QLatin1String(name) + QLatin1String(suffix));
    }
    expected.sort();
    const QDir dir(QStringLiteral(":/icons"));
    QVERIFY(dir.exists());
    QCOMPARE(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), expected);
}

// The hash covers the file, not the pixels, so saving a picture again with the same look but
// another encoding fails as well. A picture changed on purpose needs its new hash here, and
// perhaps new clear and solid points.
void TestResources::picture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("clear");      // a pixel that must be fully transparent
    QTest::addColumn<QPoint>("solid");      // a pixel that must be fully opaque
    QTest::addColumn<QByteArray>("sha256"); // the file as it has always been

    const QSize s16(16, 16), s24(24, 24);
    // The five action icons, the two about-box pictures, then the eight
    // pictures no code uses.
    QTest::newRow("close")
        << ":/icons/close.png" << s16 << QPoint(8, 1) << QPoint(8, 8)
        << QByteArray("a1067542ea0924fdf68c8dae22f65561e35a1938db8cd6b6e8c64940781e8e76");
    QTest::newRow("16velmora")
        << ":/icons/16velmora.png" << s16 << QPoint(0, 0) << QPoint(8, 8)
        << QByteArray("d95deacb2cb8d25cda481800d91ef7fd58662effcb752484a00460967d69a4ec");
    QTest::newRow("connect")
        << ":/icons/connect.png" << s16 << QPoint(15, 0) << QPoint(8, 8)
        << QByteArray("7f430182cbee7a24133895620bd496516cdb6f22f5659abe7b6bf8f737a29bca");
    QTest::newRow("up") << ":/icons/up.png" << s16 << QPoint(1, 14) << QPoint(8, 10)
                        << QByteArray(
                               "055d19afffc3536b957aa5c5be6beec851f6c4ba30faf6ee7e86eaaea80ead25");
    QTest::newRow("16stop")
        << ":/icons/16stop.png" << s16 << QPoint(1, 1) << QPoint(8, 8)
        << QByteArray("da139abfccf5e4fa461c26698bea30b68b09bde98fcaf88b0842ddd47b82fada");
    // The clear point is the bottom right pixel: coordinates run to 319 and 72.
    QTest::newRow("velmora")
        << ":/icons/velmora.png" << QSize(320, 73) << QPoint(319, 72) << QPoint(40, 36)
        << QByteArray("8d700782acb28bc6c87d3eeb9b887b9d3fb29e55c802f1ace89994811680b5c3");
    QTest::newRow("antenna")
        << ":/icons/antenna.png" << QSize(240, 320) << QPoint(120, 20) << QPoint(120, 62)
        << QByteArray("0e0e626f07a43ecb0a9624e661e7eede5d62f983df00eab289b4088f30c27abb");
    QTest::newRow("16play")
        << ":/icons/16play.png" << s16 << QPoint(14, 2) << QPoint(8, 8)
        << QByteArray("ccc55ffd47d6e6f8de99fb52421ccc7ea0719421a2a28cb4bb95f2306e485afc");
    QTest::newRow("add") << ":/icons/add.png" << s24 << QPoint(4, 4) << QPoint(12, 12)
                         << QByteArray(
                                "c7d109cb5afff0af321c7ca1dcb3c93c872a4486bf1fa1ca614688014146eb44");
    QTest::newRow("delete")
        << ":/icons/delete.png" << s24 << QPoint(12, 2) << QPoint(12, 12)
        << QByteArray("bdc0fb43904aee53d83c6e641bbefc24b73e097ad4f9733c798e30cf955200a5");
    QTest::newRow("down")
        << ":/icons/down.png" << s16 << QPoint(1, 1) << QPoint(8, 6)
        << QByteArray("96d383a1b20cb0a2a2f06f639a62c965a809fec879b4a4c83aa128bdb0393d46");
    QTest::newRow("edit")
        << ":/icons/edit.png" << s16 << QPoint(15, 0) << QPoint(4, 4)
        << QByteArray("78f4fc120e82a869783f1e4e13b7c92791e464cf950d35ce3e8100c0ac09fc8d");
    QTest::newRow("find")
        << ":/icons/find.png" << s16 << QPoint(0, 0) << QPoint(4, 11)
        << QByteArray("c49b2f815e51af75264acc8abb33c46221e1512d51f9af0fc6876d0dd4600c65");
    QTest::newRow("help")
        << ":/icons/help.png" << s16 << QPoint(0, 0) << QPoint(8, 8)
        << QByteArray("26ac2b025d03990e1192bac834dee5cdb03864af51c26d466e359f3db56ca18b");
    QTest::newRow("new") << ":/icons/new.png" << s16 << QPoint(15, 15) << QPoint(9, 10)
                         << QByteArray(
                                "5cff9d35f84ae964991d8cd21f6c8bdf20c1dafea00fae3dd278fcd1bbca253a");
}

void TestResources::picture()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QPoint, clear);
    QFETCH(QPoint, solid);
    QFETCH(QByteArray, sha256);

    // Byte for byte what it was, whatever renders the scaled copies.
    QCOMPARE(QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex(), sha256);

    // Loaded the way the window and the about box load it.
    const QPixmap pixmap(path);
    QVERIFY2(!pixmap.isNull(), qPrintable(path));
    QCOMPARE(pixmap.size(), size);
    QVERIFY(pixmap.hasAlphaChannel());

    const QImage image(path);
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(image.pixelColor(clear).alpha(), 0);
    QCOMPARE(image.pixelColor(solid).alpha(), 255);
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0); // transparent around the picture

    // Stored as is: 8-bit RGBA PNG, no extra compression by the resource compiler.
    const QResource resource(path);
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);

    // A palette PNG with transparency would pass the alpha checks above too, so the file's own
    // header has to tell the pixel format. Colour type 6 is true colour with alpha.
    const PngHeader header = pngHeader(readAll(path));
    QVERIFY(header.valid);
    QCOMPARE(header.width, quint32(size.width()));
    QCOMPARE(header.height, quint32(size.height()));
    QCOMPARE(header.bitDepth, 8);
    QCOMPARE(header.colourType, 6);
}

// name@2x.png and name@3x.png: the same picture at two and three times the
// pixels, which Qt reads as a device pixel ratio of 2 and 3.
void TestResources::scaledCopy_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("factor");
    // Two rows for each name, called close@2x, close@3x and so on, 30 in all.
    for (const char *name : pictureNames) {
        for (int factor : {2, 3})
            QTest::addRow("%s@%dx", name, factor)
                << QStringLiteral(":/icons/%1.png").arg(QLatin1String(name)) << factor;
    }
}

void TestResources::scaledCopy()
{
    QFETCH(QString, base);
    QFETCH(int, factor);
    const QString path = QString(base).replace(QLatin1String(".png"),
                                               QStringLiteral("@%1x.png").arg(factor));

    const QImage small = QImage(base).convertToFormat(QImage::Format_ARGB32);
    const QImage image = QImage(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    // size() counts real pixels, so velmora at factor 3 is 960 by 219. Divided by its pixel ratio
    // of 3 it must come back to 320 by 73.
    QCOMPARE(image.size(), small.size() * factor);
    QCOMPARE(image.devicePixelRatio(), qreal(factor));
    QCOMPARE(image.deviceIndependentSize().toSize(), small.size());

    const QResource resource(path);
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    const PngHeader header = pngHeader(readAll(path));
    QCOMPARE(header.bitDepth, 8);
    QCOMPARE(header.colourType, 6);

    // The same picture: brought down to the small one's size it differs
    // from it only where edges are smoothed differently.
    const QImage down = image.convertToFormat(QImage::Format_ARGB32)
                            .scaled(small.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    qint64 difference = 0;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) {
            const QRgb a = small.pixel(x, y), b = down.pixel(x, y);
            // Adds up the four channel differences, so one pixel contributes at most 4 * 255 =
            // 1020.
            difference += qAbs(qAlpha(a) - qAlpha(b)) + qAbs(qRed(a) - qRed(b))
                          + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
        }
    // The mean is per pixel with the four channels added, not per channel. The division drops the
    // fraction: with 256 pixels a sum of 6399 gives 24 and passes, 6400 gives 25 and fails.
    const qint64 mean = difference / (qint64(small.width()) * small.height());
    QVERIFY2(mean <= 24, qPrintable(QStringLiteral("mean difference %1").arg(mean)));
}

// Run with QT_SCALE_FACTOR=2 (tst_resources_scaled): the window's icons
// come from the @2x files without the code naming them.
void TestResources::scaledCopyPickedOnScaledScreen()
{
    const qreal ratio = qApp->devicePixelRatio();
    if (ratio < 1.5)
        QSKIP("the screen is not scaled; tst_resources_scaled runs this at 2x");
    // A ratio between whole numbers takes the next larger copy, 1.5 giving 2. The exact pixel
    // comparison below is made just for a whole ratio, as otherwise the icon's pixmap does not
    // have the size of the file.
    const int factor = qCeil(ratio);
    for (const char *name : {"close", "16velmora", "connect", "up", "16stop"}) {
        QIcon icon;
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(QLatin1String(name)), QSize(),
                     QIcon::Normal, QIcon::Off);
        const QPixmap pm = icon.pixmap(QSize(16, 16));
        QCOMPARE(pm.devicePixelRatio(), ratio);
        QCOMPARE(pm.size(), QSize(16, 16) * ratio);
        const QImage sharp(
            QStringLiteral(":/icons/%1@%2x.png").arg(QLatin1String(name)).arg(factor));
        // A pixmap keeps its pixels premultiplied; so is the file compared.
        if (factor == ratio)
            QVERIFY2(pm.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied)
                         == sharp.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                     name);
    }
}

void TestResources::antennaIsBlackOnTransparent()
{
    const QImage image = QImage(QStringLiteral(":/icons/antenna.png"))
                             .convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!image.isNull());
    qsizetype clear = 0, opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            // Partly transparent edge pixels count as neither clear nor opaque, and their colour
            // is not checked.
            if (qAlpha(px) == 0)
                ++clear;
            else if (qAlpha(px) == 255) {
                ++opaque;
                // The brightest channel decides, so up to 32 of 255 still passes for black.
                QVERIFY2(qMax(qRed(px), qMax(qGreen(px), qBlue(px))) <= 32,
                         qPrintable(QStringLiteral("light pixel at %1,%2").arg(x).arg(y)));
            }
        }
    // With 240 by 320 pixels, all is 76800: more than 38400 must be clear and more than 3840
    // opaque.
    const qsizetype all = qsizetype(image.width()) * image.height();
    QVERIFY2(clear > all / 2, "the background is not mostly transparent");
    QVERIFY2(opaque > all / 20, "the mast is hardly drawn");
}

void TestResources::gear_data()
{
    QTest::addColumn<int>("size");
    for (int size : gearSizes)
        QTest::addRow("%d", size) << size;
}

// Checks the look by a few properties instead of a hash, so a gear that is drawn anew passes as
// long as it keeps them.
void TestResources::gear()
{
    QFETCH(int, size);
    const QString path = QStringLiteral(":/appicon/gear-%1.png").arg(size);
    const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), QSize(size, size));

    const PngHeader header = pngHeader(readAll(path));
    QCOMPARE(header.bitDepth, 8);
    QCOMPARE(header.colourType, 6);

    // A wheel: transparent corners, a transparent bore in the middle, and
    // only grey where it is opaque.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size - 1, size - 1)), 0);
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 0);
    int opaque = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const QRgb px = image.pixel(x, y);
            // Smoothed edge pixels are left out of both the grey check and the count.
            if (qAlpha(px) < 255)
                continue;
            ++opaque;
            // Grey means that the three channels lie close together: 120, 125, 130 differ by 10
            // and pass.
            const int hi = qMax(qRed(px), qMax(qGreen(px), qBlue(px)));
            const int lo = qMin(qRed(px), qMin(qGreen(px), qBlue(px)));
            QVERIFY2(hi - lo <= 20,
                     qPrintable(QStringLiteral("colourful pixel at %1,%2").arg(x).arg(y)));
        }
    // More than a quarter of the square must be opaque, at 16 pixels more than 64 of 256. This
    // also keeps the grey check from passing on an empty picture.
    QVERIFY(opaque > size * size / 4);
}

void TestResources::windowsIconHasTheNineBitmaps()
{
    const QByteArray data = readAll(sourcePath(QStringLiteral("resources/polyband.ico")));
    QVERIFY2(!data.isEmpty(), "resources/polyband.ico is missing");
    const QList<IcoEntry> entries = parseIco(data);
    QCOMPARE(entries.size(), 9);

    QList<QPair<int, int>> found; // size, bits per pixel
    for (const IcoEntry &e : entries) {
        const QByteArray what = QByteArray::number(e.size) + " px, "
                                + QByteArray::number(e.bitsPerPixel) + " bpp";
        // Asked first, because a PNG entry has no bitmap header and the comparisons below would
        // report misleading zeros.
        QVERIFY2(!e.png, what + " is PNG-compressed");
        QCOMPARE(e.heightField, e.size);
        QCOMPARE(e.planes, 1);
        QCOMPARE(e.headerSize, 40u);
        QCOMPARE(e.dibWidth, e.size);
        QCOMPARE(e.dibHeight, 2 * e.size); // colour rows plus mask rows
        QCOMPARE(e.dibBits, e.bitsPerPixel);
        QCOMPARE(e.compression, 0u);
        // Comes after the header comparisons, since a wrong header field also leaves the image
        // null and is better reported by its own name.
        QVERIFY2(!e.image.isNull(), what + ": data size does not match the directory");
        found.append({e.size, e.bitsPerPixel});
    }
    // Sorted by size and then by depth, so the order of the pictures in the file does not matter.
    // A doubled or missing picture still shows.
    std::sort(found.begin(), found.end());
    const QList<QPair<int, int>> expected = {
        {16, 8}, {16, 32}, {24, 8}, {24, 32}, {32, 8}, {32, 32}, {48, 8}, {48, 32}, {256, 32},
    };
    QCOMPARE(found, expected);
}

void TestResources::windowsIconShowsTheGear()
{
    const QList<IcoEntry> entries = parseIco(
        readAll(sourcePath(QStringLiteral("resources/polyband.ico"))));
    // Without this an empty list from a failed parse would skip the loop and the test would pass.
    QCOMPARE(entries.size(), 9);
    for (const IcoEntry &e : entries) {
        const QByteArray what = QByteArray::number(e.size) + " px, "
                                + QByteArray::number(e.bitsPerPixel) + " bpp";
        QVERIFY2(!e.image.isNull(), what);
        const QImage gear = QImage(QStringLiteral(":/appicon/gear-%1.png").arg(e.size))
                                .convertToFormat(QImage::Format_ARGB32);
        // The sizes must agree before the loops below use the same x and y in both pictures.
        QCOMPARE(gear.size(), e.image.size());

        if (e.bitsPerPixel == 32) {
            // Same pixels as the PNG (rows bottom-up, BGRA, straight alpha).
            QVERIFY2(e.image == gear, what);
            continue;
        }
        // 256 colours: opaque exactly where the gear is at least half
        // covered, colours close to the gear's, black under the mask.
        QVERIFY2(!e.maskedColourNonBlack, what + ": masked pixels are not black");
        for (int y = 0; y < e.size; ++y)
            for (int x = 0; x < e.size; ++x) {
                const QRgb want = gear.pixel(x, y), got = e.image.pixel(x, y);
                const QByteArray where = what + " at " + QByteArray::number(x) + ","
                                         + QByteArray::number(y);
                // With one transparency bit the gear's alpha is cut at 128: 127 must be masked
                // out, 128 must be fully opaque.
                QCOMPARE(qAlpha(got) == 255, qAlpha(want) >= 128);
                if (qAlpha(got) == 255) {
                    // The palette may shift colours a little. The three channel differences
                    // together may reach 12, for example 4 in each.
                    const int d = qAbs(qRed(got) - qRed(want)) + qAbs(qGreen(got) - qGreen(want))
                                  + qAbs(qBlue(got) - qBlue(want));
                    QVERIFY2(d <= 12, where);
                }
            }
    }
}

void TestResources::resourceScriptNamesTheIcon()
{
    const QString script = QString::fromUtf8(
        readAll(sourcePath(QStringLiteral("resources/polyband.rc"))));
    // Each line of the script can match by itself. Nothing but white space may stand before the
    // name, so a line commented out with // does not count. DISCARDABLE is the optional first
    // group, which makes the file name group 2.
    static const QRegularExpression line(
        QStringLiteral("^\\s*IDI_ICON1\\s+ICON\\s+(DISCARDABLE\\s+)?\"([^\"]+)\"\\s*$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(script);
    QVERIFY2(m.hasMatch(), qPrintable(script));
    QCOMPARE(m.captured(2), QStringLiteral("polyband.ico"));
    // The script names the icon relative to its own directory, so resources/ is put in front.
    QVERIFY(QFile::exists(sourcePath(QStringLiteral("resources/") + m.captured(2))));
}

// The main function made here creates the application object before any test runs; QPixmap, QIcon
// and the qApp call above depend on it.
QTEST_MAIN(TestResources)
#include "tst_resources.moc"
