// pxprobe: drives the windows of another program the way a user would, for the end-to-end
// tests under Wine. One command per run; window texts go out as UTF-8, one record a line,
// fields separated by tabs, with \t \n \r \\ escaped so a record never spans two lines.
//
// Texts given on the command line may be plain or "hex:" + UTF-8 bytes in hexadecimal, so a
// test passes Cyrillic captions intact whatever locale Wine runs in.
//
//   pxprobe find [--class C] [--title T] [--timeout MS] [--visible]  -> hwnd
//   pxprobe top [--class C]                        -> hwnd class title visible pid per line
//   pxprobe children HWND [--timeout MS --min N]   -> hwnd class id text visible l t r b per line
//   pxprobe text HWND [--id N]                     -> the text
//   pxprobe click HWND [--id N | --text T]         PostMessage BM_CLICK
//   pxprobe lclick HWND [--id N | --text T]        left mouse button down and up on the control
//                                                  (labels that act as links)
//   pxprobe command HWND ID                        PostMessage WM_COMMAND(ID)
//   pxprobe close HWND                             PostMessage WM_CLOSE
//   pxprobe message HWND MSG WPARAM LPARAM [--sent] PostMessage any message (numbers in C
//                                                  notation, 0x.. too); --sent: SendNotifyMessage,
//                                                  a sent message that does not wait for the
//                                                  answer (as the notification area sends clicks)
//   pxprobe key HWND VK                            WM_KEYDOWN + WM_KEYUP
//   pxprobe msgbox [--title T] [--timeout MS]      -> hwnd, caption, text, buttons
//   pxprobe press HWND ID                          presses a dialog's button (msgbox buttons)
//   pxprobe rect HWND                              -> left top right bottom visible
//   pxprobe style HWND                             -> style exstyle classstyle (hex), client width
//                                                  and height
//   pxprobe gone HWND [--timeout MS]               waits until the window no longer exists
//   pxprobe show HWND [--cmd N]                    ShowWindow
//   pxprobe settext HWND [--id N] VALUE            WM_SETTEXT (then EN_CHANGE-like updates are the
//                                                  control's own)
// find, top and msgbox take --exe TEXT: only windows of a process whose program path contains
// TEXT (case-insensitive), so a test sees its own program's windows and no one else's.
// Exit codes (each failure also says why on stderr): 0 success; 1 an action failed (a post was
// refused, a window did not go in time); 2 bad usage; 3 no window: the handle names no window,
// or no window or control matched within the time-out. A test reads "no window" apart from a
// probe that could not act on the window it found.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/ToolText.h"

namespace {

using namespace tooltext;

enum Exit : int { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitNoWindow = 3 };

// The result of a post: ExitOk, or ExitFailed with the system's reason on stderr.
int Posted(BOOL ok, const char* what)
{
    if (ok)
        return ExitOk;
    fprintf(stderr, "pxprobe: %s failed, error %lu\n", what, static_cast<unsigned long>(GetLastError()));
    return ExitFailed;
}

std::string Hex(HWND h)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
    return buf;
}

HWND ParseHwnd(const std::wstring& s)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(wcstoull(s.c_str(), nullptr, 0)));
}

// The text the window manager keeps for a window: no message goes to the window, so a busy
// or hung program cannot stall the probe. Enough for captions, buttons and labels.
std::wstring StoredText(HWND h)
{
    wchar_t buf[4096] = {};
    int n = InternalGetWindowText(h, buf, 4096);
    return std::wstring(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// WM_GETTEXT reaches texts that a control keeps itself (an edit box); a program that does
// not answer within half a second gets the stored text instead.
std::wstring TextOf(HWND h)
{
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 500, &len))
        return StoredText(h);
    std::wstring buf(static_cast<size_t>(len) + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG,
                             500, &got))
        return StoredText(h);
    buf.resize(static_cast<size_t>(got));
    return buf;
}

std::wstring Lower(std::wstring s)
{
    CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

// The program path of the process that owns a window, lower-cased; empty when unknown.
std::wstring ProgramOf(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return {};
    wchar_t path[MAX_PATH * 2] = {};
    DWORD size = MAX_PATH * 2;
    std::wstring result;
    if (QueryFullProcessImageNameW(process, 0, path, &size))
        result.assign(path, size);
    CloseHandle(process);
    return Lower(result);
}

struct Options {
    std::vector<std::wstring> positional;
    std::wstring cls, title, text, exe;
    bool hasClass = false, hasTitle = false, hasText = false, hasId = false, visible = false, sent = false;
    int id = 0, timeout = 0, min = 0, cmd = SW_SHOW;
};

Options Parse(int argc, wchar_t** argv)
{
    Options o;
    for (int i = 2; i < argc; ++i) {
        std::wstring a = argv[i];
        auto next = [&]() -> std::wstring {
            if (i + 1 >= argc) {
                fprintf(stderr, "pxprobe: %s needs a value\n", Utf8(a).c_str());
                exit(ExitUsage);
            }
            return argv[++i];
        };
        if (a == L"--class") { o.cls = ArgText(next()); o.hasClass = true; }
        else if (a == L"--title") { o.title = ArgText(next()); o.hasTitle = true; }
        else if (a == L"--text") { o.text = ArgText(next()); o.hasText = true; }
        else if (a == L"--exe") o.exe = Lower(ArgText(next()));
        else if (a == L"--id") { o.id = _wtoi(next().c_str()); o.hasId = true; }
        else if (a == L"--timeout") o.timeout = _wtoi(next().c_str());
        else if (a == L"--min") o.min = _wtoi(next().c_str());
        else if (a == L"--cmd") o.cmd = _wtoi(next().c_str());
        else if (a == L"--visible") o.visible = true;
        else if (a == L"--sent") o.sent = true;
        else o.positional.push_back(a);
    }
    return o;
}

template <class F>
bool Poll(int timeoutMs, F found)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (found())
            return true;
        if (static_cast<int>(GetTickCount() - start) >= timeoutMs)
            return false;
        Sleep(50);
    }
}

struct TopWindow {
    HWND hwnd;
    std::wstring cls, title;
    bool visible;
    DWORD pid;
};

BOOL CALLBACK AddTop(HWND h, LPARAM p)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    reinterpret_cast<std::vector<TopWindow>*>(p)->push_back({h, ClassOf(h), StoredText(h), IsWindowVisible(h) != FALSE, pid});
    return TRUE;
}

std::vector<TopWindow> TopWindows()
{
    std::vector<TopWindow> list;
    EnumWindows(AddTop, reinterpret_cast<LPARAM>(&list));
    return list;
}

bool FromProgram(const TopWindow& w, const Options& o)
{
    return o.exe.empty() || ProgramOf(w.pid).find(o.exe) != std::wstring::npos;
}

HWND FindTop(const Options& o)
{
    for (const TopWindow& w : TopWindows()) {
        if (o.hasClass && w.cls != o.cls)
            continue;
        if (o.hasTitle && w.title != o.title)
            continue;
        if (o.visible && !w.visible)
            continue;
        if (!FromProgram(w, o))
            continue;
        return w.hwnd;
    }
    return nullptr;
}

BOOL CALLBACK AddChild(HWND h, LPARAM p)
{
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
    return TRUE;
}

std::vector<HWND> Children(HWND parent)
{
    std::vector<HWND> list;
    EnumChildWindows(parent, AddChild, reinterpret_cast<LPARAM>(&list));
    return list;
}

HWND FindChild(HWND parent, const Options& o)
{
    for (HWND h : Children(parent)) {
        if (o.hasId && GetDlgCtrlID(h) != o.id)
            continue;
        if (o.hasText && TextOf(h) != o.text)
            continue;
        if (o.hasClass && ClassOf(h) != o.cls)
            continue;
        return h;
    }
    return nullptr;
}

HWND Target(const Options& o, size_t index = 0)
{
    if (o.positional.size() <= index) {
        fprintf(stderr, "pxprobe: window handle missing\n");
        exit(ExitUsage);
    }
    HWND h = ParseHwnd(o.positional[index]);
    if (!IsWindow(h)) {
        fprintf(stderr, "pxprobe: no window %s\n", Utf8(o.positional[index]).c_str());
        exit(ExitNoWindow);
    }
    return h;
}

// The control named by --id/--text/--class under HWND, or HWND itself when none is given.
HWND Control(const Options& o)
{
    HWND h = Target(o);
    if (!o.hasId && !o.hasText && !o.hasClass)
        return h;
    HWND c = nullptr;
    Poll(o.timeout, [&] { return (c = FindChild(h, o)) != nullptr; });
    if (!c) {
        fprintf(stderr, "pxprobe: no control %s%s under %s after %d ms\n", o.hasText ? "with the text " : "",
                o.hasText ? Utf8(o.text).c_str() : "", Hex(h).c_str(), o.timeout);
        exit(ExitNoWindow);
    }
    return c;
}

// Each control: handle, class, id, text, visible, then its rectangle in the parent's client
// coordinates (left top right bottom), so a test can pair a value label with its caption.
void PrintChildren(HWND parent)
{
    for (HWND h : Children(parent)) {
        RECT r{};
        GetWindowRect(h, &r);
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
        Out(Hex(h) + "\t" + Escape(ClassOf(h)) + "\t" + std::to_string(GetDlgCtrlID(h)) + "\t" + Escape(TextOf(h)) +
            "\t" + (IsWindowVisible(h) ? "1" : "0") + "\t" + std::to_string(r.left) + "\t" + std::to_string(r.top) +
            "\t" + std::to_string(r.right) + "\t" + std::to_string(r.bottom));
    }
}

int Run(int argc, wchar_t** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: pxprobe find|top|children|text|click|lclick|command|message|close|key|msgbox|press|rect|style|gone|show ...\n");
        return ExitUsage;
    }
    std::wstring verb = argv[1];
    Options o = Parse(argc, argv);

    if (verb == L"find") {
        HWND h = nullptr;
        Poll(o.timeout, [&] { return (h = FindTop(o)) != nullptr; });
        if (!h) {
            fprintf(stderr, "pxprobe: no window found in %d ms\n", o.timeout);
            return ExitNoWindow;
        }
        Out(Hex(h));
        return 0;
    }
    if (verb == L"top") {
        for (const TopWindow& w : TopWindows()) {
            if (o.hasClass && w.cls != o.cls)
                continue;
            if (!FromProgram(w, o))
                continue;
            Out(Hex(w.hwnd) + "\t" + Escape(w.cls) + "\t" + Escape(w.title) + "\t" + (w.visible ? "1" : "0") + "\t" +
                std::to_string(w.pid));
        }
        return 0;
    }
    if (verb == L"children") {
        HWND h = Target(o);
        // A window can exist before its controls do: wait for at least --min of them.
        Poll(o.timeout, [&] { return static_cast<int>(Children(h).size()) >= o.min; });
        PrintChildren(h);
        return 0;
    }
    if (verb == L"text") {
        Out(Escape(TextOf(Control(o))));
        return 0;
    }
    if (verb == L"click") {
        return Posted(PostMessageW(Control(o), BM_CLICK, 0, 0), "BM_CLICK");
    }
    if (verb == L"lclick") {
        HWND h = Control(o);
        const LPARAM at = MAKELPARAM(2, 2);
        if (int rc = Posted(PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, at), "WM_LBUTTONDOWN"))
            return rc;
        return Posted(PostMessageW(h, WM_LBUTTONUP, 0, at), "WM_LBUTTONUP");
    }
    if (verb == L"command") {
        if (o.positional.size() < 2)
            return ExitUsage;
        WPARAM id = static_cast<WPARAM>(_wtoi(o.positional[1].c_str()));
        return Posted(PostMessageW(Target(o), WM_COMMAND, id, 0), "WM_COMMAND");
    }
    if (verb == L"message") {
        if (o.positional.size() < 4)
            return ExitUsage;
        auto number = [&](size_t i) { return wcstoull(o.positional[i].c_str(), nullptr, 0); };
        UINT msg = static_cast<UINT>(number(1));
        WPARAM wp = static_cast<WPARAM>(number(2));
        LPARAM lp = static_cast<LPARAM>(number(3));
        BOOL ok = o.sent ? SendNotifyMessageW(Target(o), msg, wp, lp) : PostMessageW(Target(o), msg, wp, lp);
        return Posted(ok, o.sent ? "SendNotifyMessage" : "PostMessage");
    }
    if (verb == L"close") {
        return Posted(PostMessageW(Target(o), WM_CLOSE, 0, 0), "WM_CLOSE");
    }
    if (verb == L"key") {
        if (o.positional.size() < 2)
            return ExitUsage;
        HWND h = Control(o);
        WPARAM vk = static_cast<WPARAM>(wcstoul(o.positional[1].c_str(), nullptr, 0));
        PostMessageW(h, WM_KEYDOWN, vk, 1);
        PostMessageW(h, WM_KEYUP, vk, 0xC0000001);
        return 0;
    }
    if (verb == L"msgbox") {
        // A message box is a dialog of class #32770 with its text in the static of id 65535.
        Options q = o;
        q.cls = L"#32770";
        q.hasClass = true;
        HWND box = nullptr;
        Poll(o.timeout, [&] {
            box = FindTop(q);
            return box && GetDlgItem(box, 0xFFFF) != nullptr;
        });
        if (!box) {
            fprintf(stderr, "pxprobe: no message box found in %d ms\n", o.timeout);
            return ExitNoWindow;
        }
        Out(Hex(box));
        Out(Escape(TextOf(box)));
        HWND label = GetDlgItem(box, 0xFFFF);
        Out(Escape(label ? TextOf(label) : L""));
        std::string buttons;
        for (HWND c : Children(box)) {
            if (ClassOf(c) == L"Button") {
                if (!buttons.empty())
                    buttons += "\t";
                buttons += std::to_string(GetDlgCtrlID(c)) + "=" + Escape(TextOf(c));
            }
        }
        Out(buttons);
        return 0;
    }
    if (verb == L"press") {
        if (o.positional.size() < 2)
            return ExitUsage;
        HWND box = Target(o);
        int id = _wtoi(o.positional[1].c_str());
        HWND button = GetDlgItem(box, id);
        if (button)
            return Posted(PostMessageW(button, BM_CLICK, 0, 0), "BM_CLICK");
        return Posted(PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(id), 0), "WM_COMMAND");
    }
    if (verb == L"rect") {
        RECT r{};
        HWND h = Control(o);
        GetWindowRect(h, &r);
        Out(std::to_string(r.left) + "\t" + std::to_string(r.top) + "\t" + std::to_string(r.right) + "\t" +
            std::to_string(r.bottom) + "\t" + (IsWindowVisible(h) ? "1" : "0"));
        return 0;
    }
    if (verb == L"style") {
        HWND h = Control(o);
        RECT client{};
        GetClientRect(h, &client);
        char buf[128];
        snprintf(buf, sizeof buf, "0x%08lx\t0x%08lx\t0x%08lx\t%ld\t%ld",
                 static_cast<unsigned long>(GetWindowLongW(h, GWL_STYLE)),
                 static_cast<unsigned long>(GetWindowLongW(h, GWL_EXSTYLE)),
                 static_cast<unsigned long>(GetClassLongW(h, GCL_STYLE)), static_cast<long>(client.right),
                 static_cast<long>(client.bottom));
        Out(buf);
        return 0;
    }
    if (verb == L"gone") {
        if (o.positional.empty())
            return ExitUsage;
        HWND h = ParseHwnd(o.positional[0]);
        if (Poll(o.timeout, [&] { return !IsWindow(h); }))
            return ExitOk;
        fprintf(stderr, "pxprobe: window %s still there after %d ms\n", Hex(h).c_str(), o.timeout);
        return ExitFailed;
    }
    if (verb == L"settext") {
        if (o.positional.size() < 2)
            return ExitUsage;
        std::wstring value = ArgText(o.positional[1]);
        DWORD_PTR r = 0;
        return SendMessageTimeoutW(Control(o), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()),
                                   SMTO_ABORTIFHUNG, 2000, &r)
                   ? ExitOk
                   : Posted(FALSE, "WM_SETTEXT");
    }
    if (verb == L"show") {
        ShowWindow(Target(o), o.cmd);
        return 0;
    }
    fprintf(stderr, "pxprobe: unknown command %s\n", Utf8(verb).c_str());
    return ExitUsage;
}

} // namespace

int main()
{
    _setmode(_fileno(stdout), _O_BINARY);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int rc = Run(argc, argv);
    LocalFree(argv);
    return rc;
}
