// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What the Windows checks do to and read from a running program's windows,
// as the desktop and the user would: find a window by its title, compare
// the icon Windows shows for it with the one in the program's resources,
// type into it, press keys, read the clipboard, close it.
//
//   wincheck find TITLE SECONDS          "HWND LEFT TOP RIGHT BOTTOM" of the
//                                        first visible top-level window with
//                                        that title (* in TITLE stands for
//                                        any text)
//   wincheck list                        the titles of the visible top-level
//                                        windows, one per line
//   wincheck gone HWND SECONDS           waits until the window is gone
//   wincheck icon HWND EXE               the window's small and large icons
//                                        against IDI_ICON1 of EXE (77: the
//                                        class icons could not be read)
//   wincheck type HWND TEXT              brings the window to the front and
//                                        types TEXT ("\n" presses Enter)
//   wincheck keys HWND KEY...            presses keys: ctrl+o, return, tab,
//                                        ctrl+a, ctrl+c, escape, down, ...
//   wincheck click HWND X Y              a click at that fraction of the
//                                        window's width and height
//   wincheck clipboard                   the clipboard's text, as UTF-8
//   wincheck close HWND                  asks the window to close (WM_CLOSE)
//   wincheck ctrl PID c|break            sends Ctrl+C or Ctrl+Break to the
//                                        console of process PID, as pressing
//                                        them in its console window does
//
// Exit status 0 when done, 1 when the check failed or timed out, 2 on wrong
// use.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

HWND parseWindow(const wchar_t *text)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::wcstoull(text, nullptr, 0)));
}

void printUtf8(const std::wstring &text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), bytes.data(), size, nullptr,
                        nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

struct Search
{
    std::wstring pattern;
    HWND found = nullptr;
};

// A title against a pattern in which each * stands for any text.
bool matches(const wchar_t *pattern, const wchar_t *text)
{
    if (*pattern == L'*') {
        for (;; ++text) {
            if (matches(pattern + 1, text))
                return true;
            if (!*text)
                return false;
        }
    }
    if (!*pattern)
        return !*text;
    return *pattern == *text && matches(pattern + 1, text + 1);
}

BOOL CALLBACK visit(HWND window, LPARAM data)
{
    auto *search = reinterpret_cast<Search *>(data);
    if (!IsWindowVisible(window))
        return TRUE;
    wchar_t title[512];
    GetWindowTextW(window, title, 512);
    if (matches(search->pattern.c_str(), title)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

int find(const wchar_t *title, double seconds)
{
    const ULONGLONG end = GetTickCount64() + ULONGLONG(seconds * 1000);
    Search search{title};
    for (;;) {
        EnumWindows(&visit, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            break;
        if (GetTickCount64() >= end)
            return 1;
        Sleep(100);
    }
    RECT r;
    GetWindowRect(search.found, &r);
    std::printf("0x%llx %ld %ld %ld %ld\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(search.found)), r.left,
                r.top, r.right, r.bottom);
    return 0;
}

BOOL CALLBACK list(HWND window, LPARAM)
{
    wchar_t title[512];
    if (IsWindowVisible(window) && GetWindowTextW(window, title, 512) > 0) {
        printUtf8(title);
        std::printf("\n");
    }
    return TRUE;
}

int gone(HWND window, double seconds)
{
    const ULONGLONG end = GetTickCount64() + ULONGLONG(seconds * 1000);
    while (IsWindow(window)) {
        if (GetTickCount64() >= end)
            return 1;
        Sleep(100);
    }
    return 0;
}

// The pixels of an icon drawn at its size on a white and on a black
// background: two icons are the same picture when both drawings agree.
std::vector<DWORD> pixels(HICON icon, int size, COLORREF background)
{
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all = {0, 0, size, size};
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    GdiFlush();
    std::vector<DWORD> result(static_cast<const DWORD *>(bits),
                              static_cast<const DWORD *>(bits) + size * size);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return result;
}

bool samePicture(HICON a, HICON b, int size)
{
    return pixels(a, size, RGB(255, 255, 255)) == pixels(b, size, RGB(255, 255, 255))
           && pixels(a, size, RGB(0, 0, 0)) == pixels(b, size, RGB(0, 0, 0));
}

// The icon Windows shows for a window: the one the window was given, else
// its class's. Wine does not give out the class icons of another process's
// windows (the call fails with ERROR_INVALID_HANDLE): *unreadable says so.
HICON shownIcon(HWND window, bool small, bool *unreadable)
{
    DWORD_PTR icon = 0;
    SendMessageTimeoutW(window, WM_GETICON, small ? ICON_SMALL : ICON_BIG, 0, SMTO_ABORTIFHUNG,
                        2000, &icon);
    *unreadable = false;
    if (!icon) {
        SetLastError(ERROR_SUCCESS);
        icon = GetClassLongPtrW(window, small ? GCLP_HICONSM : GCLP_HICON);
        *unreadable = !icon && GetLastError() == ERROR_INVALID_HANDLE;
    }
    return reinterpret_cast<HICON>(icon);
}

int icon(HWND window, const wchar_t *exe)
{
    HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        std::printf("cannot read the resources of the program\n");
        return 1;
    }
    int failures = 0;
    int unreadableIcons = 0;
    for (bool small : {true, false}) {
        const int size = GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON);
        bool unreadable = false;
        HICON shown = shownIcon(window, small, &unreadable);
        HICON resource = static_cast<HICON>(
            LoadImageW(module, L"IDI_ICON1", IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        const char *which = small ? "small" : "large";
        if (!shown && unreadable) {
            std::printf("%s icon: the window's class icon cannot be read from here\n", which);
            ++unreadableIcons;
        } else if (!shown) {
            std::printf("%s icon: the window has none\n", which);
            ++failures;
        } else if (!resource) {
            std::printf("%s icon: the program has no IDI_ICON1\n", which);
            ++failures;
        } else if (!samePicture(shown, resource, size)) {
            std::printf("%s icon (%d px): not the picture of IDI_ICON1\n", which, size);
            ++failures;
        } else {
            std::printf("%s icon (%d px): IDI_ICON1\n", which, size);
        }
        if (resource)
            DestroyIcon(resource);
    }
    FreeLibrary(module);
    if (failures)
        return 1;
    return unreadableIcons ? 77 : 0;
}

bool toFront(HWND window)
{
    SetForegroundWindow(window);
    const ULONGLONG end = GetTickCount64() + 5000;
    while (GetForegroundWindow() != window) {
        if (GetTickCount64() >= end)
            return false;
        Sleep(50);
        SetForegroundWindow(window);
    }
    return true;
}

void send(std::vector<INPUT> &inputs)
{
    SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
    inputs.clear();
    // Let the program take them before what comes next.
    Sleep(30);
}

INPUT key(WORD virtualKey, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

int type(HWND window, const wchar_t *text)
{
    if (!toFront(window))
        return 1;
    std::vector<INPUT> inputs;
    for (const wchar_t *c = text; *c; ++c) {
        if (*c == L'\\' && c[1] == L'n') {
            ++c;
            inputs.push_back(key(VK_RETURN, false));
            inputs.push_back(key(VK_RETURN, true));
        } else {
            INPUT input = {};
            input.type = INPUT_KEYBOARD;
            input.ki.wScan = *c;
            input.ki.dwFlags = KEYEVENTF_UNICODE;
            inputs.push_back(input);
            input.ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
            inputs.push_back(input);
        }
        send(inputs);
    }
    return 0;
}

WORD virtualKey(const std::wstring &name)
{
    static const struct
    {
        const wchar_t *name;
        WORD key;
    } named[] = {
        {L"return", VK_RETURN}, {L"tab", VK_TAB},     {L"escape", VK_ESCAPE}, {L"down", VK_DOWN},
        {L"up", VK_UP},         {L"space", VK_SPACE}, {L"home", VK_HOME},     {L"end", VK_END},
    };
    for (const auto &entry : named)
        if (name == entry.name)
            return entry.key;
    if (name.size() == 1 && std::iswalnum(name[0]))
        return WORD(std::towupper(name[0]));
    return 0;
}

int keys(HWND window, int count, wchar_t **names)
{
    if (!toFront(window))
        return 1;
    for (int i = 0; i < count; ++i) {
        std::wstring keyName = names[i];
        std::vector<WORD> modifiers;
        for (;;) {
            const size_t plus = keyName.find(L'+');
            if (plus == std::wstring::npos)
                break;
            const std::wstring modifier = keyName.substr(0, plus);
            keyName = keyName.substr(plus + 1);
            if (modifier == L"ctrl")
                modifiers.push_back(VK_CONTROL);
            else if (modifier == L"shift")
                modifiers.push_back(VK_SHIFT);
            else if (modifier == L"alt")
                modifiers.push_back(VK_MENU);
            else
                return 2;
        }
        const WORD main = virtualKey(keyName);
        if (!main)
            return 2;
        std::vector<INPUT> inputs;
        for (WORD m : modifiers)
            inputs.push_back(key(m, false));
        inputs.push_back(key(main, false));
        inputs.push_back(key(main, true));
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
            inputs.push_back(key(*m, true));
        send(inputs);
    }
    return 0;
}

int click(HWND window, double x, double y)
{
    // A click lands on what is on top there. Active is not always on top:
    // a console window that Wine mapped later stays over the window on the
    // screen, though not in Wine's own order, where the window is first and
    // raising it changes nothing; so it goes to the bottom and back up.
    SetWindowPos(window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (!toFront(window))
        return 1;
    RECT r;
    GetWindowRect(window, &r);
    const int screenX = r.left + int((r.right - r.left) * x);
    const int screenY = r.top + int((r.bottom - r.top) * y);
    SetCursorPos(screenX, screenY);
    std::vector<INPUT> inputs(2);
    for (INPUT &input : inputs) {
        input.type = INPUT_MOUSE;
        input.mi.dx = 0;
        input.mi.dy = 0;
    }
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    send(inputs);
    return 0;
}

int clipboard()
{
    for (int attempt = 0; attempt < 50 && !OpenClipboard(nullptr); ++attempt)
        Sleep(50);
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) {
        CloseClipboard();
        return 1;
    }
    const auto *text = static_cast<const wchar_t *>(GlobalLock(data));
    printUtf8(text ? std::wstring(text) : std::wstring());
    GlobalUnlock(data);
    CloseClipboard();
    return 0;
}

int ctrl(DWORD process, const std::wstring &which)
{
    const DWORD event = which == L"break" ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
    FreeConsole();
    if (!AttachConsole(process)) {
        std::fprintf(stderr, "cannot attach to the console of process %lu\n", process);
        return 1;
    }
    // The event goes to every process of that console, this one included.
    SetConsoleCtrlHandler(nullptr, TRUE);
    const BOOL sent = GenerateConsoleCtrlEvent(event, 0);
    FreeConsole();
    return sent ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"find" && argc == 4)
        return find(argv[2], std::wcstod(argv[3], nullptr));
    if (command == L"list" && argc == 2)
        return EnumWindows(&list, 0) ? 0 : 1;
    if (command == L"gone" && argc == 4)
        return gone(parseWindow(argv[2]), std::wcstod(argv[3], nullptr));
    if (command == L"icon" && argc == 4)
        return icon(parseWindow(argv[2]), argv[3]);
    if (command == L"type" && argc == 4)
        return type(parseWindow(argv[2]), argv[3]);
    if (command == L"keys" && argc >= 4)
        return keys(parseWindow(argv[2]), argc - 3, argv + 3);
    if (command == L"click" && argc == 5)
        return click(parseWindow(argv[2]), std::wcstod(argv[3], nullptr),
                     std::wcstod(argv[4], nullptr));
    if (command == L"clipboard" && argc == 2)
        return clipboard();
    if (command == L"ctrl" && argc == 4)
        return ctrl(DWORD(std::wcstoul(argv[2], nullptr, 0)), argv[3]);
    if (command == L"close" && argc == 3)
        return PostMessageW(parseWindow(argv[2]), WM_CLOSE, 0, 0) ? 0 : 1;
    std::fprintf(stderr,
                 "usage: wincheck find|list|gone|icon|type|keys|click|clipboard|close|ctrl ...\n");
    return 2;
}
