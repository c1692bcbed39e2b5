/*
 * Turns images into the bytes of a Windows icon file. icoFile encodes each picture first, because
 * the directory in front needs every size and offset, and then appends the encoded pictures in
 * directory order. dib32 stores colour with alpha, while dib8 gets its palette from quantise and
 * maps each opaque pixel to the nearest entry. Both put the colour rows before the mask that
 * putMask adds.
 */
#include "icofile.h"

#include <QMap>
#include <QtEndian>

#include <algorithm>
#include <climits>

namespace {

// quantise and both the pixels and the mask of dib8 use this one threshold, so they agree on which
// pixels count: alpha 127 is transparent, 128 is opaque.
bool opaque(QRgb px) { return qAlpha(px) >= 128; }

// Writes the low byte first on any host: 0x0102 becomes 02 01.
void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// A group of distinct colours that ends up as one palette entry.
struct Box
{
    QList<QPair<QRgb, int>> colours; // colour and pixel count
};

int channel(QRgb c, int ch) { return ch == 0 ? qRed(c) : ch == 1 ? qGreen(c) : qBlue(c); }

// Returns the channel with the widest spread and stores that spread in *range. On a tie the
// earlier of red, green and blue wins. Reds 10 to 40 with greens 0 to 30 give red and 30.
int longestAxis(const Box &box, int *range)
{
    int best = 0;
    *range = -1;
    for (int ch = 0; ch < 3; ++ch) {
        int lo = 255, hi = 0;
        for (const auto &c : box.colours) {
            lo = qMin(lo, channel(c.first, ch));
            hi = qMax(hi, channel(c.first, ch));
        }
        if (hi - lo > *range) {
            *range = hi - lo;
            best = ch;
        }
    }
    return best;
}

// Mean weighted by pixel count; adding n / 2 rounds to the nearest value. Red 10 once and 20 twice
// give (50 + 1) / 3 = 17. The box must not be empty, or n would be 0.
QRgb average(const Box &box)
{
    qint64 r = 0, g = 0, b = 0, n = 0;
    for (const auto &c : box.colours) {
        r += qint64(qRed(c.first)) * c.second;
        g += qint64(qGreen(c.first)) * c.second;
        b += qint64(qBlue(c.first)) * c.second;
        n += c.second;
    }
    return qRgb(int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n));
}

// Compares squared distances, at most 3 * 255 * 255 = 195075, so an int is enough. On a tie the
// lowest index wins.
int nearest(const QList<QRgb> &palette, QRgb px)
{
    int best = 0, bestDistance = INT_MAX;
    for (int i = 0; i < palette.size(); ++i) {
        const int dr = qRed(px) - qRed(palette[i]);
        const int dg = qGreen(px) - qGreen(palette[i]);
        const int db = qBlue(px) - qBlue(palette[i]);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// AND mask rows: one bit per pixel, set where the pixel is transparent,
// each row padded to 32 bits; bottom row first like the colour data.
void putMask(QByteArray &out, const QImage &img, bool (*transparent)(QRgb))
{
    // Rounds up to whole 32-bit units: 16 pixels take 4 bytes, 48 pixels take 8.
    const int stride = (img.width() + 31) / 32 * 4;
    for (int y = img.height() - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
        for (int x = 0; x < img.width(); ++x)
            if (transparent(img.pixel(x, y)))
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        out.append(row);
    }
}

void putInfoHeader(QByteArray &out, const QImage &img, int bpp, quint32 imageBytes)
{
    put32(out, 40);                      // biSize
    put32(out, quint32(img.width()));
    put32(out, quint32(img.height() * 2)); // colour rows plus mask rows
    put16(out, 1);                       // biPlanes
    put16(out, quint16(bpp));
    put32(out, 0);                       // BI_RGB
    put32(out, imageBytes);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);                       // biClrUsed: all 2^bpp
    put32(out, 0);
}

QByteArray dib32(const QImage &img)
{
    QByteArray pixels;
    for (int y = img.height() - 1; y >= 0; --y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            pixels.append(char(qBlue(px))).append(char(qGreen(px)))
                  .append(char(qRed(px))).append(char(qAlpha(px)));
        }
    // Only fully transparent pixels are masked here; partly transparent ones rely on their alpha
    // byte.
    putMask(pixels, img, [](QRgb px) { return qAlpha(px) == 0; });

    QByteArray out;
    putInfoHeader(out, img, 32, quint32(pixels.size()));
    return out + pixels;
}

QByteArray dib8(const QImage &img)
{
    // Entry 0 is black and reserved for the transparent pixels: where the
    // mask is set, the colour is XORed onto the screen, so it has to be 0.
    const QList<QRgb> colours = quantise(img, 255);
    QList<QRgb> palette{qRgb(0, 0, 0)};
    palette.append(colours);
    QByteArray pixels;
    // Rows of one byte per pixel are padded to a multiple of 4: a width of 22 gives 24.
    const int stride = (img.width() + 3) / 4 * 4;
    for (int y = img.height() - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            // Shifted by one past the reserved entry. With at most 255 colours the index ends at
            // 255 and fits the byte. An opaque pixel also means that colours is not empty.
            row[x] = opaque(px) ? char(1 + nearest(colours, px)) : '\0';
        }
        pixels.append(row);
    }
    putMask(pixels, img, [](QRgb px) { return !opaque(px); });

    QByteArray out;
    putInfoHeader(out, img, 8, quint32(256 * 4 + pixels.size()));
    // The table is filled up to 256 entries with black, because the header announces a full one
    // and the pixel rows start right behind it.
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        out.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append('\0');
    }
    return out + pixels;
}

} // namespace

QList<QRgb> quantise(const QImage &image, int colours)
{
    // Counted in a QMap so the colours come out in a fixed order.
    QMap<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Alpha is left out of the key, so pixels that differ only in alpha count as the same
            // colour.
            const QRgb px = image.pixel(x, y);
            if (opaque(px))
                ++counts[qRgb(qRed(px), qGreen(px), qBlue(px))];
        }

    QList<QRgb> palette;
    if (counts.size() <= colours) {
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            palette.append(it.key());
        return palette;
    }

    QList<Box> boxes(1);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        boxes[0].colours.append({it.key(), it.value()});

    // Split the box with the widest colour range at the pixel-weighted
    // median of that range until there are enough boxes.
    while (boxes.size() < colours) {
        int pick = -1, widest = 0, axis = 0;
        for (int i = 0; i < boxes.size(); ++i) {
            int range = 0;
            const int ch = longestAxis(boxes[i], &range);
            // A box with a single colour cannot be split. On equal ranges the earliest box is
            // taken, which keeps the result repeatable.
            if (boxes[i].colours.size() > 1 && range > widest) {
                widest = range;
                pick = i;
                axis = ch;
            }
        }
        if (pick < 0)
            break;
        auto &list = boxes[pick].colours;
        // A stable sort leaves colours with equal channel values in their previous order, so the
        // cut does not depend on the library's sort.
        std::stable_sort(list.begin(), list.end(), [axis](const auto &a, const auto &b) {
            return channel(a.first, axis) < channel(b.first, axis);
        });
        qint64 total = 0;
        for (const auto &c : list)
            total += c.second;
        qint64 run = 0;
        int cut = 1;
        // The last colour is never reached, so both halves get at least one. Counts 5, 1, 1, 1 cut
        // after the first colour; 1, 1, 1, 5 cut after the third.
        for (int i = 0; i < list.size() - 1; ++i) {
            run += list[i].second;
            cut = i + 1;
            if (2 * run >= total)
                break;
        }
        Box upper;
        // The upper part must be copied before the list is shortened. The append comes last
        // because it may move the boxes and leave the reference list dangling.
        upper.colours = list.mid(cut);
        list.resize(cut);
        boxes.append(upper);
    }
    for (const Box &box : boxes)
        palette.append(average(box));
    return palette;
}

QByteArray icoFile(const QList<IcoImage> &images)
{
    QList<QByteArray> blobs;
    for (const IcoImage &entry : images) {
        const QImage img = entry.image.convertToFormat(QImage::Format_ARGB32);
        // Any depth other than 8 is stored as 32 bits, yet the directory repeats the given number,
        // so callers must pass 8 or 32.
        blobs.append(entry.bitsPerPixel == 8 ? dib8(img) : dib32(img));
    }

    QByteArray out;
    put16(out, 0); // reserved
    put16(out, 1); // icon
    put16(out, quint16(images.size()));
    // The first picture follows the 6-byte header and the 16-byte entries: with nine pictures it
    // starts at 6 + 144 = 150.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (int i = 0; i < images.size(); ++i) {
        const QImage &img = images[i].image;
        // One byte cannot hold 256, so the format uses 0 for it.
        out.append(char(img.width() >= 256 ? 0 : img.width()));
        out.append(char(img.height() >= 256 ? 0 : img.height()));
        out.append('\0'); // colour count: 0 for 256 colours and for true colour
        out.append('\0');
        put16(out, 1);    // planes
        put16(out, quint16(images[i].bitsPerPixel));
        put32(out, quint32(blobs[i].size()));
        put32(out, offset);
        offset += quint32(blobs[i].size());
    }
    for (const QByteArray &blob : blobs)
        out.append(blob);
    return out;
}
