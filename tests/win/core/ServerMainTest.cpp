// The main thread's doors under Wine: a tray icon's click that arrives while the main thread
// waits (a stop of the services serves sent messages) acts only once the message loop has it
// again; an exception of a tray command is reported, not fatal; a service failure reported to
// the main window shows no box by itself, whatever state the window is in.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/MFU.h"
#include "win/Dispatcher.h"
#include "win/Handles.h"
#include "win/HiddenWindow.h"
#include "win/TrayIcon.h"
#include "win/WinApp.h"

namespace {

constexpr UINT WM_TEST_RUN = WM_APP + 40;    // runs the test window's step
constexpr UINT TrayCallback = WM_APP + 5;    // the tray icon's callback message

// Counts the message boxes of this thread and closes each: a thread timer, served by the
// box's own message loop.
class TBoxWatch {
public:
    TBoxWatch() : FTimer(SetTimer(nullptr, 0, 50, Tick)) { Seen = 0; }
    ~TBoxWatch() { KillTimer(nullptr, FTimer); }
    static inline int Seen = 0;

private:
    static BOOL CALLBACK Close(HWND window, LPARAM)
    {
        wchar_t cls[16] = {};
        GetClassNameW(window, cls, 16);
        if (std::wstring(cls) == L"#32770" && IsWindowVisible(window) && !GetPropW(window, L"seen")) {
            SetPropW(window, L"seen", reinterpret_cast<HANDLE>(1));
            ++Seen;
            PostMessageW(window, WM_COMMAND, IDOK, 0);
        }
        return TRUE;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), Close, 0); }
    UINT_PTR FTimer;
};

// A window whose step runs inside the handling of one of its messages, as a button click
// that starts a stop of the services does.
class TStepWindow {
public:
    explicit TStepWindow(std::function<void()> step)
        : FStep(std::move(step)), FWindow(CreateHiddenWindow(L"PxTestStepWindow", Proc, this, THiddenWindowKind::MessageOnly))
    {
    }
    HWND Handle() const { return FWindow.Get(); }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
    {
        auto* self = reinterpret_cast<TStepWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == WM_TEST_RUN) {
            self->FStep();
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    std::function<void()> FStep;
    THiddenWindowHandle FWindow;
};

// A thread that sends the tray icon's callback the way the notification area does: a
// message sent from another thread, with no wait for its answer.
DWORD WINAPI SendTrayClick(LPVOID window)
{
    SendNotifyMessageW(static_cast<HWND>(window), TrayCallback, 1, WM_LBUTTONDBLCLK);
    Sleep(300);   // the main thread's wait serves it meanwhile
    return 0;
}

void CALLBACK EndRun(HWND, UINT, UINT_PTR, DWORD)
{
    Application->Terminate();
}

// The application's loop, ended after boundMs at the latest; leaves no timer and no quit
// message behind for the next case.
void RunFor(TApplication& app, UINT boundMs)
{
    UINT_PTR timer = SetTimer(nullptr, 0, boundMs, EndRun);
    app.Run();
    KillTimer(nullptr, timer);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

// What the program writes to the debugger output while it lives: the exception that
// OutputDebugString raises, seen by a vectored handler before anyone else.
class TDebugOutput {
public:
    TDebugOutput() : FHandler(AddVectoredExceptionHandler(1, Handler)) { Text.clear(); }
    ~TDebugOutput() { RemoveVectoredExceptionHandler(FHandler); }
    static inline std::string Text;

private:
    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info)
    {
        const EXCEPTION_RECORD* r = info->ExceptionRecord;
        if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2)
            Text.append(reinterpret_cast<const char*>(r->ExceptionInformation[1]),
                        static_cast<size_t>(r->ExceptionInformation[0]));
        return EXCEPTION_CONTINUE_SEARCH;
    }
    PVOID FHandler;
};

}  // namespace

TEST(TrayIcon, AClickSentDuringAWaitActsOnlyFromTheMessageLoop)
{
    TApplication app(GetModuleHandleW(nullptr));
    TTrayIcon tray(LoadIconW(nullptr, IDI_APPLICATION), L"test");
    tray.AddMenuItem(201, L"main", true);
    bool waiting = false;
    std::vector<bool> ranWhileWaiting;
    tray.SetOnCommand([&](UINT id) {
        EXPECT_EQ(id, 201u);
        ranWhileWaiting.push_back(waiting);
        if (ranWhileWaiting.size() == 2)
            app.Terminate();
    });
    TStepWindow stop([&] {
        // A stop that waits for a thread, serving sent messages meanwhile; a click reaches
        // the icon from that thread and another from this one.
        waiting = true;
        TKernelHandle thread(CreateThread(nullptr, 0, SendTrayClick, tray.Handle(), 0, nullptr));
        ASSERT_TRUE(thread);
        TDispatcher::WaitServingCalls(thread.Get(), 10000);
        SendMessageW(tray.Handle(), TrayCallback, 1, WM_LBUTTONDBLCLK);
        waiting = false;
    });
    ASSERT_TRUE(stop.Handle());
    PostMessageW(stop.Handle(), WM_TEST_RUN, 0, 0);
    RunFor(app, 10000);   // a bound, should a click never act
    EXPECT_EQ(ranWhileWaiting, (std::vector<bool>{false, false}));
}

TEST(TrayIcon, AnExceptionOfACommandIsReportedAndTheProgramGoesOn)
{
    TBoxWatch boxes;
    TApplication app(GetModuleHandleW(nullptr));
    TTrayIcon tray(LoadIconW(nullptr, IDI_APPLICATION), L"test");
    tray.AddMenuItem(201, L"main", true);
    int calls = 0;
    tray.SetOnCommand([&](UINT) {
        ++calls;
        throw std::runtime_error("the command failed");
    });
    // A menu command from outside and a double click: each fails.
    PostMessageW(tray.Handle(), WM_COMMAND, 201, 0);
    PostMessageW(tray.Handle(), TrayCallback, 1, WM_LBUTTONDBLCLK);
    RunFor(app, 3000);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(TBoxWatch::Seen, 2);
}

TEST(ServerMainWindow, AFailureReportedWithNoWindowShowsNoBox)
{
    // No window to post to (none made yet, or gone): the report may come inside a service's
    // synchronised call, where a box would stall the service.
    TBoxWatch boxes;
    TDebugOutput debugger;
    {
        TPXSrv server;
        server.ShowErrorLater(std::make_exception_ptr(std::runtime_error("a driver failed")));
        // A box, if any, shows while the call runs; its loop serves the watch's timer.
        MSG msg;
        for (int i = 0; i < 10; ++i) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            Sleep(30);
        }
    }
    EXPECT_EQ(TBoxWatch::Seen, 0);
    EXPECT_NE(TDebugOutput::Text.find("a driver failed"), std::string::npos) << TDebugOutput::Text;
}
