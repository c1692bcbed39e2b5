// Waits for a window to appear on the X display and saves a picture of it,
// or asks the windows on the display to close.
//
//   grabwindow [--timeout MS] [--min WxH] [--min-colours N] OUTPUT.png
//   grabwindow --close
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
#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>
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
           "       grabwindow --close\n";
    return 64;
}

#ifdef GRABWINDOW_HAS_XCB
xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

bool takesDeleteWindow(xcb_connection_t *c, xcb_window_t w, xcb_atom_t protocols, xcb_atom_t del)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, protocols, XCB_ATOM_ATOM, 0, 32), nullptr);
    bool found = false;
    if (reply && reply->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !found; ++i)
            found = atoms[i] == del;
    }
    std::free(reply);
    return found;
}

int closeWindows()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        err << "grabwindow: cannot open the X display\n";
        xcb_disconnect(c);
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t protocols = internAtom(c, "WM_PROTOCOLS");
    const xcb_atom_t del = internAtom(c, "WM_DELETE_WINDOW");

    std::vector<xcb_window_t> windows;
    if (xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        windows.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
    }

    int sent = 0;
    // The tree lists the children bottom to top; a modal box goes first.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const xcb_window_t w = *it;
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!viewable || !takesDeleteWindow(c, w, protocols, del))
            continue;

        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = protocols;
        event.data.data32[0] = del;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        ++sent;
    }
    xcb_flush(c);
    xcb_disconnect(c);
    out << "asked " << sent << " window(s) to close\n";
    return sent > 0 ? 0 : 3;
}
#endif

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
