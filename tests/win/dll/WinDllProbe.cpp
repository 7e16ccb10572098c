// The probe DLL: the Win32 layer and the About box inside a DLL that a program loads, as
// the add-in runs inside its host. Each export does what the add-in will do in one call and
// reports what it saw; the test program checks the report and the window classes.
#include "tests/win/dll/WinDllProbe.h"

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "server/ui/AboutUnit.h"
#include "server/ui/UiPictures.h"
#include "tests/win/common/MessagePump.h"
#include "win/Dispatcher.h"
#include "win/Forms.h"
#include "win/Module.h"
#include "win/WinText.h"
#include "win/WinThread.h"
#include "win/WinTimer.h"

namespace {

void CopyText(wchar_t* to, size_t size, const std::wstring& text) { lstrcpynW(to, text.c_str(), static_cast<int>(size)); }

std::wstring ErrorOf(const std::exception_ptr& error)
{
    if (!error) return L"";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return W(e.what());
    } catch (...) {
        return L"unknown exception";
    }
}

// A pacing thread like the add-in's client thread: one synchronised step, then a pause.
// `Requested` counts the steps it asked for, served or not.
class TPacer : public TThread {
public:
    explicit TPacer(std::function<void()> step) : FStep(std::move(step)) {}
    ~TPacer() override
    {
        Terminate();
        WaitFor();
    }
    std::atomic<int> Requested{0};

protected:
    void Execute() override
    {
        while (!Terminated()) {
            ++Requested;
            Synchronize(FStep);
            Sleep(15);
        }
    }

private:
    std::function<void()> FStep;
};

// The add-in's About box settings.
constexpr TAboutInfo ProbeAbout{L"1С Компонента", true, L"версия 3.0.2", L"Версия 3.0.2", L"1С Компонента",
                                CreateAboutTabImages, mrCancel};

void WeightCall(TProbeCall& r)
{
    const DWORD caller = GetCurrentThreadId();
    TDispatcher dispatcher;
    r.DispatcherWasCurrent = TDispatcher::Current() == &dispatcher;

    TForm form(nullptr, L"Probe", 240, 60, TFormBorder::Dialog, TFormPosition::ScreenCenter, L"TProbeForm");
    TLabel* label = form.Add<TLabel>(TBounds{8, 8, 200, 20}, L".");
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    r.ClassesUnderDll = GetClassInfoExW(ThisModule(), L"TProbeForm", &wc) &&
                        !GetClassInfoExW(GetModuleHandleW(nullptr), L"TProbeForm", &wc);

    bool aboutOpen = false;
    auto pacer = std::make_unique<TPacer>([&] {
        ++r.Steps;
        if (GetCurrentThreadId() != caller) ++r.StepsOffThread;
        if (aboutOpen) ++r.StepsDuringAbout;
        label->SetText(std::to_wstring(r.Steps));
    });

    // 0: waiting for steps; 1: the About box is open; 2: done.
    int state = 0;
    std::exception_ptr failure;
    const ULONGLONG start = GetTickCount64();
    TTimer timer([&] {
        ++r.Ticks;
        if (GetCurrentThreadId() != caller) ++r.TicksOffThread;
        if (GetTickCount64() - start > 20000) {   // by the clock: a busy machine delays ticks
            failure = std::make_exception_ptr(std::runtime_error("timed out waiting for steps or the About box"));
            form.SetModalResult(mrAbort);
            return;
        }
        if (state == 1) {
            // Ticks keep coming inside the About box's own modal loop: close it once steps ran there.
            if (AboutForm && r.StepsDuringAbout >= 3) {
                r.AboutClosedByTimer = 1;
                AboutForm->XPBtn_Close->Click();
            }
            return;
        }
        if (state != 0 || r.Steps < 5 || r.Ticks < 3) return;
        state = 1;
        try {
            aboutOpen = true;
            ShowAboutBox(form.Handle(), ProbeAbout);
            aboutOpen = false;
        } catch (...) {
            failure = std::current_exception();
        }
        state = 2;
        form.SetModalResult(mrOk);
    });
    timer.SetInterval(50);
    timer.SetEnabled(true);
    pacer->Start();
    r.ModalResult = form.ShowModal();
    timer.SetEnabled(false);
    if (failure) std::rethrow_exception(failure);

    // Nobody serves the pacer now: it blocks in its next step, a call sent to this thread
    // that waits in its queue. Freeing the pacer must serve that step.
    const bool stepWaits = pump::WaitQueued(QS_SENDMESSAGE, 5000);
    if (pacer->Requested != r.Steps + 1 || !stepWaits)
        throw std::runtime_error("the pacer did not ask for a step");
    const int before = r.Steps;
    pacer.reset();
    r.DestroyServedWaitingStep = r.Steps == before + 1;
}

}  // namespace

extern "C" void ProbeWeightCall(TProbeCall* r)
{
    *r = TProbeCall{};
    CopyText(r->ProgramFolder, MAX_PATH, ProgramFolder());
    try {
        WeightCall(*r);
    } catch (...) {
        CopyText(r->Error, 512, ErrorOf(std::current_exception()));
    }
    r->DispatcherGoneAfter = TDispatcher::Current() == nullptr;
    r->ShutdownOk = ShutdownWindowLayer();
}

namespace {

// A thread whose body is one synchronised call.
class TOneSync : public TThread {
public:
    ~TOneSync() override { WaitFor(); }
    std::atomic<bool> Ran{false};
protected:
    void Execute() override { Synchronize([this] { Ran = true; }); }
};

}  // namespace

extern "C" void ProbeMisuse(TProbeMisuse* r)
{
    *r = TProbeMisuse{};
    {
        TOneSync thread;   // no dispatcher on this thread
        thread.Start();
        thread.WaitFor();
        CopyText(r->NoDispatcherSync, 512, ErrorOf(thread.FatalException()));
        r->NoDispatcherSyncRan = thread.Ran;
    }
    {
        std::unique_ptr<TOneSync> thread;
        {
            TDispatcher dispatcher;
            thread = std::make_unique<TOneSync>();
        }
        thread->Start();
        thread->WaitFor();
        CopyText(r->EndedDispatcherSync, 512, ErrorOf(thread->FatalException()));
        r->EndedDispatcherSyncRan = thread->Ran;
    }
    try {
        TTimer timer;
    } catch (const std::logic_error& e) {
        CopyText(r->NoDispatcherTimer, 512, W(e.what()));
    }
    ShutdownWindowLayer();
}
