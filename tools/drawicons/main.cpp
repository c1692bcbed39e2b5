// Draws every embedded picture and the Windows icon resource into a
// resources directory (by default the source tree's):
//   icons/*.png           toolbar icons, maker's logo and mark, radio mast
//   appicon/gear-N.png    the application gear, N = 16 ... 256
//   polyband.ico, .rc     the gear as Windows icon resource IDI_ICON1
// The output depends on nothing but this code, so running it again
// reproduces the committed files byte for byte.
#include "icofile.h"
#include "paint.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTextStream>

#include <cstdio>

namespace {

bool failed = false;

void fail(const QString &what)
{
    std::fprintf(stderr, "drawicons: %s\n", qPrintable(what));
    failed = true;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
        fail(QStringLiteral("cannot write %1").arg(path));
        return false;
    }
    return true;
}

// Saves as PNG and checks that the file came out as 8-bit RGBA (colour
// type 6): the PNG writer may pick another type for opaque or grey images.
void savePng(const QImage &img, const QString &path)
{
    QImageWriter writer(path, "png");
    if (!writer.write(img)) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, writer.errorString()));
        return;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read back %1").arg(path));
        return;
    }
    const QByteArray head = f.read(26);
    if (head.size() < 26 || head.mid(12, 4) != "IHDR" || head[24] != 8 || head[25] != 6)
        fail(QStringLiteral("%1 is not an 8-bit RGBA PNG").arg(path));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 2 || (args.size() == 2 && args[1].startsWith(QLatin1Char('-')))) {
        std::fprintf(stderr, "usage: drawicons [resources-directory]\n");
        return 2;
    }
    const QDir out(args.size() == 2 ? args[1] : QStringLiteral(DRAWICONS_DEFAULT_OUTPUT));
    if (!out.mkpath(QStringLiteral("icons")) || !out.mkpath(QStringLiteral("appicon"))) {
        fail(QStringLiteral("cannot create directories under %1").arg(out.path()));
        return 1;
    }

    const struct { const char *name; QImage (*draw)(); } icons[] = {
        {"close.png", drawClose},
        {"16velmora.png", drawVelmoraMark16},
        {"connect.png", drawConnect},
        {"up.png", drawUp},
        {"16stop.png", drawStop},
        {"velmora.png", drawVelmoraLogo},
        {"antenna.png", drawAntenna},
        {"16play.png", drawPlay},
        {"add.png", drawAdd},
        {"delete.png", drawDelete},
        {"down.png", drawDown},
        {"edit.png", drawEdit},
        {"find.png", drawFind},
        {"help.png", drawHelp},
        {"new.png", drawNew},
    };
    for (const auto &icon : icons)
        savePng(icon.draw(), out.filePath(QStringLiteral("icons/") + QLatin1String(icon.name)));

    QMap<int, QImage> gears;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        gears[size] = drawGear(size);
        savePng(gears[size], out.filePath(QStringLiteral("appicon/gear-%1.png").arg(size)));
    }

    QList<IcoImage> ico;
    for (int size : {48, 32, 24, 16})
        ico.append({gears[size], 8});
    for (int size : {256, 48, 32, 24, 16})
        ico.append({gears[size], 32});
    writeFile(out.filePath(QStringLiteral("polyband.ico")), icoFile(ico));
    writeFile(out.filePath(QStringLiteral("polyband.rc")),
              "IDI_ICON1 ICON DISCARDABLE \"polyband.ico\"\n");

    return failed ? 1 : 0;
}
