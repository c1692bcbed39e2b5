// Waits for a window to appear on the X display and saves a picture of it,
// or asks the windows on the display to close.
//
//   grabwindow [--timeout MS] [--min WxH] [--min-colours N] OUTPUT.png
//   grabwindow --close
//   grabwindow [--timeout MS] --type LINE [--type LINE ...]
//
// Meant for a virtual display whose root window is one plain colour (Xvfb
// with -br) and holds a single undecorated top-level window: the window is
// the bounding box of everything that differs from the root's colour. The
// picture is saved once that box is at least --min in size and has stayed
// the same over three grabs in a row. Exits 0 when the picture is saved and
// has at least --min-colours colours, 1 when it is too plain, 2 on timeout.
//
// --close does what a window manager does when the close button of a frame is
// clicked: it sends WM_DELETE_WINDOW to every mapped top-level window that
// takes part in that protocol, the topmost first. It exits 0 when it reached
// at least one window, 3 when there was none.
//
// --type types each LINE, followed by Return, into the topmost such window
// after giving it the input focus, as synthetic key events built from the
// display's keyboard map (Latin-1 characters only). It waits up to --timeout
// for the window and exits 0 when everything was typed, 3 when no window came.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QSet>
#include <QTextStream>
#include <QTimer>

#ifdef GRABWINDOW_HAS_XCB
#include "xwindows.h"
#endif

namespace {

QTextStream out(stdout);
QTextStream err(stderr);

QRect contentBox(const QImage &image, QRgb background)
{
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xffffff) == (background & 0xffffff))
                continue;
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

int colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            colours.insert(line[x] & 0xffffff);
    }
    return int(colours.size());
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int usage()
{
    err << "usage: grabwindow [--timeout MS] [--min WxH] [--min-colours N] OUTPUT.png\n"
           "       grabwindow --close\n"
           "       grabwindow [--timeout MS] --type LINE [--type LINE ...]\n";
    return 64;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--close") == 0) {
#ifdef GRABWINDOW_HAS_XCB
        return closeWindows();
#else
        err << "grabwindow: built without XCB, cannot close windows\n";
        return 64;
#endif
    }

    // Typing needs no toolkit, only the display.
    QStringList typed;
    int typeTimeoutMs = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--type") == 0)
            typed.append(QString::fromLocal8Bit(argv[i + 1]));
        else if (qstrcmp(argv[i], "--timeout") == 0)
            typeTimeoutMs = QByteArray(argv[i + 1]).toInt();
        else if (!typed.isEmpty())
            return usage();
    }
    if (!typed.isEmpty()) {
        if (argc % 2 == 0)
            return usage();
#ifdef GRABWINDOW_HAS_XCB
        return typeLines(typed, typeTimeoutMs);
#else
        err << "grabwindow: built without XCB, cannot type\n";
        return 64;
#endif
    }

    QGuiApplication app(argc, argv);

    int timeoutMs = 20000;
    QSize minimum(100, 100);
    int minColours = 2;
    QString output;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--timeout") && i + 1 < args.size()) {
            timeoutMs = args.at(++i).toInt();
        } else if (a == QLatin1String("--min") && i + 1 < args.size()) {
            const QStringList wh = args.at(++i).split(QLatin1Char('x'));
            if (wh.size() != 2)
                return usage();
            minimum = QSize(wh.at(0).toInt(), wh.at(1).toInt());
        } else if (a == QLatin1String("--min-colours") && i + 1 < args.size()) {
            minColours = args.at(++i).toInt();
        } else if (output.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            output = a;
        } else {
            return usage();
        }
    }
    if (output.isEmpty())
        return usage();

    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        err << "grabwindow: no screen\n";
        return 2;
    }

    QElapsedTimer clock;
    clock.start();
    QRect previous;
    int steady = 0;
    QImage shot;
    QRect box;
    while (clock.elapsed() < timeoutMs) {
        shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        if (!shot.isNull()) {
            const QRgb background = shot.pixel(shot.width() - 1, shot.height() - 1);
            box = contentBox(shot, background);
            const bool bigEnough = box.width() >= minimum.width() && box.height() >= minimum.height();
            steady = (bigEnough && box == previous) ? steady + 1 : 0;
            previous = box;
            if (steady >= 2)
                break;
        }
        pause(250);
    }

    if (steady < 2) {
        err << "grabwindow: no window of at least " << minimum.width() << "x" << minimum.height()
            << " appeared within " << timeoutMs << " ms (last content box " << box.width() << "x"
            << box.height() << ")\n";
        if (!shot.isNull())
            shot.save(output);
        return 2;
    }

    // One more grab after a short rest, so the picture shows the settled window.
    pause(500);
    const QImage picture = screen->grabWindow(0, box.x(), box.y(), box.width(), box.height())
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32);
    if (!picture.save(output)) {
        err << "grabwindow: cannot write " << output << "\n";
        return 2;
    }
    const int colours = colourCount(picture);
    out << "grabbed " << picture.width() << "x" << picture.height() << " at " << box.x() << ","
        << box.y() << ", " << colours << " colours, into " << output << "\n";
    if (colours < minColours) {
        err << "grabwindow: the picture has only " << colours << " colours\n";
        return 1;
    }
    return 0;
}
