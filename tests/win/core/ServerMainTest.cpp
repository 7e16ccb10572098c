// The main thread's doors under Wine: a tray icon's click that arrives while the main thread
// waits (a stop of the services serves sent messages) acts only once the message loop has it
// again, and clicks during a dialog of the program are dropped, as is one that still waits
// for the loop when a dialog opens; an exception of a tray command is reported, not fatal;
// a service failure reported to the main window shows no box by itself, whatever state the
// window is in.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/MFU.h"
#include "tests/win/common/DebugOutput.h"
#include "tests/win/common/UiDriver.h"
#include "win/Dispatcher.h"
#include "win/Handles.h"
#include "win/HiddenWindow.h"
#include "win/MsgBox.h"
#include "win/TrayIcon.h"
#include "win/WinApp.h"

namespace {

constexpr UINT WM_TEST_RUN = WM_APP + 40;    // runs the test window's step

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
    SendNotifyMessageW(static_cast<HWND>(window), TTrayIcon::CallbackMessage, 1, WM_LBUTTONDBLCLK);
    Sleep(300);   // the main thread's wait serves it meanwhile
    return 0;
}

// A click sent to the icon from another thread that waits for its answer: once the thread
// ends, the icon has had the click.
struct TSentClick {
    HWND Tray;
    UINT Event;
};
DWORD WINAPI SendTrayClickAndWait(LPVOID click)
{
    auto* c = static_cast<TSentClick*>(click);
    SendMessageW(c->Tray, TTrayIcon::CallbackMessage, 1, c->Event);
    return 0;
}

// The application's loop until `done` holds (checked by a thread timer, which every loop of
// the thread serves, and only while no dialog of the program is open), boundMs at the
// latest; leaves no timer and no quit message behind for the next case.
std::function<bool()> RunDone;
void CALLBACK CheckDone(HWND, UINT, UINT_PTR, DWORD)
{
    if (RunDone && !ModalDialogOpen() && RunDone())
        Application->Terminate();
}
void CALLBACK EndRun(HWND, UINT, UINT_PTR, DWORD)
{
    Application->Terminate();
}
void RunUntil(TApplication& app, std::function<bool()> done, UINT boundMs)
{
    RunDone = std::move(done);
    UINT_PTR check = SetTimer(nullptr, 0, 20, CheckDone);
    UINT_PTR bound = SetTimer(nullptr, 0, boundMs, EndRun);
    app.Run();
    KillTimer(nullptr, bound);
    KillTimer(nullptr, check);
    RunDone = nullptr;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

// The loop runs what the tray icon has queued, then ends: calls queued now run after those.
void RunQueuedAndEnd(TApplication& app)
{
    app.RunFromMainLoop([&app] { app.Terminate(); });
}

// What the notification area sends while the pointer crosses the icon and clicks on it:
// moves around a right click and a double click.
const std::vector<UINT> Burst = [] {
    std::vector<UINT> events(40, WM_MOUSEMOVE);
    events.insert(events.begin() + 10, {WM_RBUTTONDOWN, WM_RBUTTONUP});
    events.insert(events.begin() + 25, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP});
    events.insert(events.end() - 5, {WM_RBUTTONDOWN, WM_RBUTTONUP});
    return events;
}();

void SendBurst(HWND tray)
{
    for (UINT event : Burst)
        SendMessageW(tray, TTrayIcon::CallbackMessage, 1, event);
}

}  // namespace

TEST(TrayIcon, ClicksSentDuringAWaitActOnceAndOnlyFromTheMessageLoop)
{
    TApplication app(GetModuleHandleW(nullptr));
    TTrayIcon tray(LoadIconW(nullptr, IDI_APPLICATION), L"test");
    tray.AddMenuItem(201, L"main", true);
    bool waiting = false;
    std::vector<bool> ranWhileWaiting;
    tray.SetOnCommand([&](UINT id) {
        EXPECT_EQ(id, 201u);
        ranWhileWaiting.push_back(waiting);
    });
    TStepWindow stop([&] {
        // A stop that waits for a thread, serving sent messages meanwhile; a click reaches
        // the icon from that thread and another from this one. Only one of them waits.
        waiting = true;
        TKernelHandle thread(CreateThread(nullptr, 0, SendTrayClick, tray.Handle(), 0, nullptr));
        ASSERT_TRUE(thread);
        TDispatcher::WaitServingCalls(thread.Get(), 10000);
        SendMessageW(tray.Handle(), TTrayIcon::CallbackMessage, 1, WM_LBUTTONDBLCLK);
        waiting = false;
        RunQueuedAndEnd(app);
    });
    ASSERT_TRUE(stop.Handle());
    PostMessageW(stop.Handle(), WM_TEST_RUN, 0, 0);
    RunUntil(app, nullptr, 10000);   // a bound, should the loop never get there
    EXPECT_EQ(ranWhileWaiting, (std::vector<bool>{false}));
}

TEST(TrayIcon, ClicksDuringADialogAreDroppedAndNoMenuComesAfterIt)
{
    uitest::TModalWatch menus(0);   // the test answers the box itself
    TApplication app(GetModuleHandleW(nullptr));
    TTrayIcon tray(LoadIconW(nullptr, IDI_APPLICATION), L"test");
    tray.AddMenuItem(201, L"main", true);
    int commands = 0;
    tray.SetOnCommand([&](UINT) { ++commands; });
    std::string failure;
    TStepWindow dialog([&] {
        // A box of the program is open for a while; the pointer moves over the icon and
        // clicks meanwhile, the way the notification area tells it.
        std::thread user([&] {
            uitest::TUiDriver ui(app.MainThreadId());
            try {
                HWND box = ui.WaitMessageBox();
                SendBurst(tray.Handle());
                ui.AnswerMessageBox(box);
            } catch (const std::exception& e) {
                failure = e.what();
                ui.CloseAll();
            }
        });
        MsgBox(nullptr, L"a dialog of the program", L"test", MB_OK);
        user.join();
        RunQueuedAndEnd(app);
    });
    ASSERT_TRUE(dialog.Handle());
    PostMessageW(dialog.Handle(), WM_TEST_RUN, 0, 0);
    RunUntil(app, nullptr, 20000);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(menus.Menus(), 0);
    EXPECT_EQ(commands, 0);
}

TEST(TrayIcon, AClickWaitingWhenADialogOpensDoesNotActAfterIt)
{
    // After "Сохранить" the stop of the services waits, serving sent messages: a click on
    // the icon then waits for the main loop. Before the loop gets there an error box opens
    // (and the settings dialog after it), maybe for minutes: the click is then stale and
    // must not pop a menu up or run a command once they close. A click given after the
    // dialog is a new one and acts.
    struct TCase {
        const char* Name;
        UINT Click;             // reaches the icon during the wait, before the box
        bool ClickAfterBox;     // a right click after the box closed
        int Menus, Commands;
    };
    const TCase cases[] = {
        {"a right click before the box", WM_RBUTTONUP, false, 0, 0},
        {"a double click before the box", WM_LBUTTONDBLCLK, false, 0, 0},
        {"a double click before the box, a right click after it", WM_LBUTTONDBLCLK, true, 1, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        uitest::TModalWatch watch;   // answers the box, closes and counts menus
        TApplication app(GetModuleHandleW(nullptr));
        TTrayIcon tray(LoadIconW(nullptr, IDI_APPLICATION), L"test");
        tray.AddMenuItem(201, L"main", true);
        int commands = 0;
        tray.SetOnCommand([&](UINT) { ++commands; });
        TStepWindow save([&] {
            TSentClick click{tray.Handle(), c.Click};
            TKernelHandle thread(CreateThread(nullptr, 0, SendTrayClickAndWait, &click, 0, nullptr));
            ASSERT_TRUE(thread);
            ASSERT_EQ(TDispatcher::WaitServingCalls(thread.Get(), 10000), WAIT_OBJECT_0);
            MsgBox(nullptr, L"the port is taken", L"test", MB_OK);
            if (c.ClickAfterBox)
                SendMessageW(tray.Handle(), TTrayIcon::CallbackMessage, 1, WM_RBUTTONUP);
            RunQueuedAndEnd(app);
        });
        ASSERT_TRUE(save.Handle());
        PostMessageW(save.Handle(), WM_TEST_RUN, 0, 0);
        RunUntil(app, nullptr, 20000);   // a bound, should the loop never get there
        EXPECT_EQ(watch.Boxes(), 1);
        EXPECT_EQ(watch.Menus(), c.Menus);
        EXPECT_EQ(commands, c.Commands);
    }
}

TEST(TrayIcon, AClickOutsideAnyDialogGivesItsMenuOnce)
{
    uitest::TModalWatch menus;
    TApplication app(GetModuleHandleW(nullptr));
    TTrayIcon tray(LoadIconW(nullptr, IDI_APPLICATION), L"test");
    tray.AddMenuItem(201, L"main", true);
    int commands = 0;
    tray.SetOnCommand([&](UINT) { ++commands; });
    TStepWindow end([&] { RunQueuedAndEnd(app); });
    ASSERT_TRUE(end.Handle());
    // Moves and a right click while the program waits in its loop; once they are all in,
    // the loop runs what they left and ends.
    std::thread user([&] {
        for (UINT event : {WM_MOUSEMOVE, WM_MOUSEMOVE, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEMOVE, WM_MOUSEMOVE})
            SendMessageW(tray.Handle(), TTrayIcon::CallbackMessage, 1, event);
        PostMessageW(end.Handle(), WM_TEST_RUN, 0, 0);
    });
    RunUntil(app, nullptr, 20000);
    user.join();
    EXPECT_EQ(menus.Menus(), 1);
    EXPECT_EQ(commands, 0);
}

TEST(TrayIcon, AnExceptionOfACommandIsReportedAndTheProgramGoesOn)
{
    uitest::TModalWatch boxes;
    TApplication app(GetModuleHandleW(nullptr));
    TTrayIcon tray(LoadIconW(nullptr, IDI_APPLICATION), L"test");
    tray.AddMenuItem(201, L"main", true);
    int calls = 0;
    tray.SetOnCommand([&](UINT) {
        ++calls;
        throw std::runtime_error("the command failed");
    });
    // A menu command from outside, then, once its error box is closed, a double click:
    // each fails and is reported.
    PostMessageW(tray.Handle(), WM_COMMAND, 201, 0);
    bool clicked = false;
    RunUntil(
        app,
        [&] {
            if (!clicked && boxes.Boxes() == 1) {
                clicked = true;
                PostMessageW(tray.Handle(), TTrayIcon::CallbackMessage, 1, WM_LBUTTONDBLCLK);
            }
            return boxes.Boxes() == 2;
        },
        10000);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(boxes.BoxTexts(), (std::vector<std::wstring>{L"the command failed", L"the command failed"}));
}

TEST(ServerMainWindow, AFailureReportedWithNoWindowShowsNoBox)
{
    // No window to post to (none made yet, or gone): the report may come inside a service's
    // synchronised call, where a box would stall the service.
    uitest::TModalWatch boxes;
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
    EXPECT_EQ(boxes.Boxes(), 0);
    EXPECT_NE(TDebugOutput::Text.find("a driver failed"), std::string::npos) << TDebugOutput::Text;
}
