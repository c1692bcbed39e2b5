/*
 * Finds the top-level windows that accept WM_DELETE_WINDOW and sends them synthetic events, either
 * a request to close or key presses. Both entry points open their own connection, get their
 * targets from closableWindows() and disconnect before they return; typing also looks up its keys
 * in a KeyMap. They return 2 when the display cannot be opened and 3 when there is no window. XCB
 * only queues requests, so each entry point pushes them out before it disconnects.
 */
#include "xwindows.h"

#include <QElapsedTimer>
#include <QTextStream>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace {

QTextStream out(stdout);
QTextStream err(stderr);

// X keysyms for Latin-1 characters are their code points.
constexpr xcb_keysym_t KeysymReturn = 0xff0d;

// The 0 lets the server create an atom that does not exist yet. A failed request gives
// XCB_ATOM_NONE. The reply is allocated by XCB and must be freed, as must every reply in this
// code.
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
    // Reads up to 32 four-byte units of the property, which is 32 atoms; later entries would not
    // be seen.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, protocols, XCB_ATOM_ATOM, 0, 32), nullptr);
    bool found = false;
    // A window without the property answers with format 0, so it counts as not taking part. The
    // value length is in bytes, hence the division by 4.
    if (reply && reply->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !found; ++i)
            found = atoms[i] == del;
    }
    std::free(reply);
    return found;
}

xcb_connection_t *openDisplay(xcb_window_t *root)
{
    // xcb_connect() returns a connection object even on failure, so the error is asked for
    // separately and the object still has to be released.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        err << "grabwindow: cannot open the X display\n";
        xcb_disconnect(c);
        return nullptr;
    }
    *root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    return c;
}

// The mapped top-level windows that a window manager would close through
// WM_DELETE_WINDOW, topmost first: the application windows and their dialogs.
std::vector<xcb_window_t> closableWindows(xcb_connection_t *c, xcb_window_t root)
{
    const xcb_atom_t protocols = internAtom(c, "WM_PROTOCOLS");
    const xcb_atom_t del = internAtom(c, "WM_DELETE_WINDOW");
    std::vector<xcb_window_t> windows;
    if (xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        // The list lives inside the reply, so it is copied before the reply is freed.
        windows.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    std::vector<xcb_window_t> closable;
    // The tree lists the children bottom to top.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, *it), nullptr);
        // A window may have been destroyed since the tree was read; its missing reply then counts
        // as not viewable.
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (viewable && takesDeleteWindow(c, *it, protocols, del))
            closable.push_back(*it);
    }
    return closable;
}

// The keyboard map: for a keysym, the key that gives it and whether Shift
// must be held for it.
class KeyMap
{
public:
    explicit KeyMap(xcb_connection_t *c)
    {
        const xcb_setup_t *setup = xcb_get_setup(c);
        first = setup->min_keycode;
        // Both ends are included: key codes 8 to 255 give 248, which still fits the uint8_t of the
        // request.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, first, uint8_t(count)), nullptr);
        // Without a reply the map stays empty, and find() fails for every keysym.
        if (!reply)
            return;
        perKey = reply->keysyms_per_keycode;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
        keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
        std::free(reply);
    }

    // Looks in the plain column of every key first, then in the shifted one.
    bool find(xcb_keysym_t keysym, xcb_keycode_t *key, bool *shift) const
    {
        // Column 0 is plain and column 1 is shifted. When perKey is 0 this loop does not run,
        // which also keeps the inner loop from stepping by 0 for ever.
        for (int column = 0; column < qMin(perKey, 2); ++column) {
            // The table is flat, with perKey entries for each key. With first = 8 and perKey = 7,
            // a match at index 15 has column 1 and i = 14, so it is key 10 with Shift. The output
            // values are set only on a match.
            for (size_t i = 0; i + column < keysyms.size(); i += perKey) {
                if (keysyms[i + column] == keysym) {
                    *key = xcb_keycode_t(first + i / perKey);
                    *shift = column == 1;
                    return true;
                }
            }
        }
        return false;
    }

private:
    xcb_keycode_t first = 0;
    int perKey = 0;
    std::vector<xcb_keysym_t> keysyms;
};

// A key press and its release, as synthetic events to the window; the
// toolkit reads the key and the modifier state from the event itself.
void sendKey(xcb_connection_t *c, xcb_window_t root, xcb_window_t window, xcb_keycode_t key,
             bool shift)
{
    // X uses the same layout for press and release, so one struct serves both and only the type
    // and mask differ.
    for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
        xcb_key_press_event_t event = {};
        event.response_type = type;
        event.detail = key;
        event.time = XCB_CURRENT_TIME;
        event.root = root;
        event.event = window;
        event.child = XCB_NONE;
        event.event_x = 1;
        event.event_y = 1;
        event.state = shift ? uint16_t(XCB_MOD_MASK_SHIFT) : uint16_t(0);
        event.same_screen = 1;
        const uint32_t mask = type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS
                                                    : XCB_EVENT_MASK_KEY_RELEASE;
        xcb_send_event(c, 0, window, mask, reinterpret_cast<const char *>(&event));
    }
}

} // namespace

int closeWindows()
{
    xcb_window_t root;
    xcb_connection_t *c = openDisplay(&root);
    if (!c)
        return 2;
    const xcb_atom_t protocols = internAtom(c, "WM_PROTOCOLS");
    const xcb_atom_t del = internAtom(c, "WM_DELETE_WINDOW");
    int sent = 0;
    // A modal box is on top, so it goes first.
    for (const xcb_window_t w : closableWindows(c, root)) {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = protocols;
        event.data.data32[0] = del;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        ++sent;
    }
    // The messages may still be in the client's buffer, and disconnecting without a flush could
    // lose them.
    xcb_flush(c);
    xcb_disconnect(c);
    out << "asked " << sent << " window(s) to close\n";
    // The count is of requests sent; nothing here waits for a window to close.
    return sent > 0 ? 0 : 3;
}

int typeLines(const QStringList &lines, int timeoutMs)
{
    xcb_window_t root;
    xcb_connection_t *c = openDisplay(&root);
    if (!c)
        return 2;

    QElapsedTimer clock;
    clock.start();
    // The first look comes before the time check, so a window already there is found even with a
    // timeout of 0. After that it looks again about every 100 ms.
    std::vector<xcb_window_t> windows = closableWindows(c, root);
    while (windows.empty() && clock.elapsed() < timeoutMs) {
        QThread::msleep(100);
        windows = closableWindows(c, root);
    }
    if (windows.empty()) {
        err << "grabwindow: no window to type into appeared within " << timeoutMs << " ms\n";
        xcb_disconnect(c);
        return 3;
    }

    // The topmost window takes the focus, as a window manager would give it
    // on a click, and the keys go to it.
    const xcb_window_t window = windows.front();
    // Focus can only go to a viewable window, which closableWindows() has checked. Should the
    // window vanish, focus falls back to its parent.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);

    const KeyMap keys(c);
    // A character that cannot be typed sets this to 1 but does not stop the rest.
    int rc = 0;
    for (const QString &line : lines) {
        std::vector<xcb_keysym_t> keysyms;
        // This goes by UTF-16 units, so "A" gives 0x41, while a character beyond U+FFFF gives two
        // surrogates, each reported as untypable.
        for (const QChar ch : line)
            keysyms.push_back(ch.unicode());
        keysyms.push_back(KeysymReturn);
        for (const xcb_keysym_t keysym : keysyms) {
            xcb_keycode_t key;
            bool shift;
            // Above 0xff a code point is no longer its own keysym. Return is let through because
            // it was added as a keysym, not taken from the text.
            if (keysym > 0xff && keysym != KeysymReturn) {
                err << "grabwindow: cannot type U+" << Qt::hex << keysym << Qt::dec << "\n";
                rc = 1;
            } else if (!keys.find(keysym, &key, &shift)) {
                err << "grabwindow: no key gives keysym 0x" << Qt::hex << keysym << Qt::dec << "\n";
                rc = 1;
            } else {
                sendKey(c, root, window, key, shift);
            }
        }
        out << "typed \"" << line << "\" and Return into window 0x" << Qt::hex << window << Qt::dec
            << "\n";
    }
    // A round trip: every event above has reached the server.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return rc;
}
