#ifndef DRAWICONS_ICOFILE_H
#define DRAWICONS_ICOFILE_H

#include <QByteArray>
#include <QImage>
#include <QList>

// One picture of a Windows icon file: an ARGB32 image stored either with
// 32 bits per pixel (colour plus alpha) or with 8 bits per pixel (a
// 256-colour palette, transparency only through the AND mask).
struct IcoImage
{
    QImage image;
    int bitsPerPixel;
};

// The whole .ico file, every picture as an uncompressed DIB (also 256 x 256).
QByteArray icoFile(const QList<IcoImage> &images);

// A palette of at most `colours` entries for the opaque pixels of `image`
// (alpha 128 and up): the exact colours if there are few enough, otherwise a
// median cut. Deterministic: the same image always gives the same palette.
QList<QRgb> quantise(const QImage &image, int colours);

#endif // DRAWICONS_ICOFILE_H
