// The serial port: overlapped handle, a reader thread that waits for one byte and then takes
// everything the driver holds, a message-only window that brings the bytes to the thread that
// opened the port, and blocking writes. See SerialPort.h.
//
// Why this shape: Wine on a pseudo-terminal completes an overlapped WaitCommEvent at once with
// an error (it asks the pty for modem lines), and its read time-outs differ from Windows'.
// Each read is a trip through the system (under Wine two requests to the wineserver and a
// wake-up), so the reader first tries to take a whole chunk with one read: with "return what
// is there" time-outs (MAXDWORD/0/0) Wine keeps the read pending until bytes arrive and then
// returns them all. Windows returns such a read at once, empty, when nothing has arrived; the
// first empty read switches the port to the way that behaves the same on both: all time-outs
// zero ("wait until the requested count has arrived"), ask for 1 byte, then read the count
// ClearCommError reports.
#include "win/SerialPort.h"
#include "win/CritSec.h"
#include "win/HiddenWindow.h"
#include "win/Module.h"
#include "win/MsgBox.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <stdexcept>
#include <utility>

namespace {

const UINT WM_PX_RECEIVED = WM_APP + 1;
const wchar_t* const WindowClass = L"PxComPortWindow";

const UINT WM_PX_READER_FAILED = WM_APP + 2;

// A manual-reset event for one overlapped operation.
HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// Serialises the receive event with a Close on a thread other than the one that opened the
// port: the window procedure looks up its port and runs the event under this lock, and such
// a Close detaches the port from the window under it. Never destroyed, so a port closed
// while the process ends still finds it.
TCriticalSection& DeliveryGate()
{
    static TCriticalSection* gate = new TCriticalSection;
    return *gate;
}

} // namespace

TComPort::TComPort() = default;

TComPort::~TComPort()
{
    Close();
}

bool TComPort::Open()
{
    if (Connected())
        Close();
    FLastError = 0;
    // Windows' serial drivers refuse a second open of a port; Wine does not, so the port is
    // also claimed by name within the session: a second Open, in this process or another,
    // fails as it would on Windows.
    std::wstring port = FPort;
    for (wchar_t& c : port)
        c = static_cast<wchar_t>(towupper(c));
    std::wstring claim = L"Local\\PonderixComPort." + port;
    SetLastError(ERROR_SUCCESS);
    FClaim.Reset(CreateMutexW(nullptr, FALSE, claim.c_str()));
    if (!FClaim || GetLastError() == ERROR_ALREADY_EXISTS) {
        FClaim.Reset();
        FLastError = ERROR_ACCESS_DENIED;
        return false;
    }
    std::wstring path = L"\\\\.\\" + FPort;
    FHandle.Reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
    if (!FHandle || !Setup()) {
        FLastError = GetLastError();
        if (FLastError == 0)
            FLastError = ERROR_OPEN_FAILED;
        Close();
        return false;
    }

    FWindow = CreateHiddenWindow(WindowClass, &TComPort::WndProc, this, THiddenWindowKind::MessageOnly);
    if (!FWindow) {
        FLastError = GetLastError();
        Close();
        return false;
    }
    FStopEvent.Reset(NewEvent());
    if (FWindow && FStopEvent)
        FReader.Reset(CreateThread(nullptr, 0, &TComPort::ReaderProc, this, 0, nullptr));
    if (!FReader) {
        FLastError = GetLastError();
        Close();
        return false;
    }
    return true;
}

std::wstring TComPort::LastErrorText() const
{
    if (FLastError == 0)
        return {};
    std::wstring message = SystemMessage(FLastError);
    return L"error " + std::to_wstring(FLastError) + (message.empty() ? L"" : L": " + message);
}

bool TComPort::Setup()
{
    // Buffer sizes are a wish; some USB drivers refuse them, which does no harm.
    SetupComm(FHandle.Get(), 4096, 2048);

    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(FHandle.Get(), &dcb))
        return false;
    dcb.BaudRate = FBaudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = FDtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = FRts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (!SetCommState(FHandle.Get(), &dcb)) {
        // A device without modem lines may refuse the line settings: set the rest and try the
        // lines below on their own.
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        if (!SetCommState(FHandle.Get(), &dcb))
            return false;
    }
    // MAXDWORD/0/0: a read returns what has arrived; all zero: a read waits until the
    // requested count has arrived (see the top of this file).
    COMMTIMEOUTS timeouts{};
    if (FWholeChunkReads)
        timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(FHandle.Get(), &timeouts))
        return false;
    // Modem lines: a pseudo-terminal under Wine refuses these; the data still flows.
    EscapeCommFunction(FHandle.Get(), FDtr ? SETDTR : CLRDTR);
    EscapeCommFunction(FHandle.Get(), FRts ? SETRTS : CLRRTS);
    DWORD errors = 0;
    ClearCommError(FHandle.Get(), &errors, nullptr);
    return true;
}

void TComPort::Close()
{
    FClosing = true;
    if (FStopEvent)
        SetEvent(FStopEvent.Get());
    if (FReader) {
        WaitForSingleObject(FReader.Get(), INFINITE);
        FReader.Reset();
    }
    // A write in progress sees the stop event, cancels itself and leaves the lock.
    AcquireSRWLockExclusive(&FUseLock);
    FHandle.Reset();
    FStopEvent.Reset();
    TKernelHandle(InterlockedExchangePointer(&FWriteEvent, nullptr));   // closed here
    ReleaseSRWLockExclusive(&FUseLock);
    FClaim.Reset();
    if (FWindow) {
        ReleaseWindow();
        FWindow = nullptr;
    }
    TLockGuard guard(FReceivedLock);
    FReceived.clear();
    FPosted = false;
    FReaderFailure = nullptr;
    FClosing = false;
}

void TComPort::ReleaseWindow()
{
    if (GetWindowThreadProcessId(FWindow, nullptr) == GetCurrentThreadId()) {
        DestroyHiddenWindow(FWindow);   // a delivery still queued for it is dropped with it
        return;
    }
    // Only the thread that opened the port may destroy its window. From any other thread the
    // port is detached first, under the gate, so that neither a receive event running now
    // nor one still queued reaches this object once Close has returned; the window's own
    // thread then destroys it when it next serves its messages (and Windows does, should
    // that thread end first).
    {
        TLockGuard gate(DeliveryGate());
        SetWindowLongPtrW(FWindow, GWLP_USERDATA, 0);
    }
    PostMessageW(FWindow, WM_CLOSE, 0, 0);
}

int TComPort::Read(void* data, int count)
{
    if (count <= 0)
        return 0;
    TLockGuard guard(FReceivedLock);
    size_t n = std::min(FReceived.size(), static_cast<size_t>(count));
    std::memcpy(data, FReceived.data(), n);
    FReceived.erase(0, n);
    return static_cast<int>(n);
}

std::string TComPort::ReadStr(int count)
{
    std::string result(count > 0 ? static_cast<size_t>(count) : 0, '\0');
    result.resize(static_cast<size_t>(Read(result.data(), count)));
    return result;
}

bool TComPort::Write(const void* data, size_t size)
{
    if (size == 0)
        return true;
    bool ok = false;
    AcquireSRWLockShared(&FUseLock);
    if (FHandle && !FClosing) {
        TKernelHandle done(InterlockedExchangePointer(&FWriteEvent, nullptr));
        if (!done)
            done.Reset(NewEvent());
        OVERLAPPED ov{};
        ov.hEvent = done.Get();   // WriteFile resets it as the write begins
        DWORD sent = 0;
        if (WriteFile(FHandle.Get(), data, static_cast<DWORD>(size), &sent, &ov)) {
            ok = sent == size;
        } else if (GetLastError() == ERROR_IO_PENDING) {
            // Without flow control a real line always drains at its baud rate; the limit only
            // guards against a peer that never reads (a pseudo-terminal) or a vanished adapter.
            DWORD baud = std::max<DWORD>(FBaudRate, 50);
            DWORD limit = 2000 + static_cast<DWORD>(size * 10 * 1000 / baud) * 2;
            HANDLE waits[2] = {done.Get(), FStopEvent.Get()};
            if (WaitForMultipleObjects(2, waits, FALSE, limit) != WAIT_OBJECT_0)
                CancelIoEx(FHandle.Get(), &ov);
            ok = GetOverlappedResult(FHandle.Get(), &ov, &sent, TRUE) && sent == size;
        }
        if (done.Get() && !InterlockedCompareExchangePointer(&FWriteEvent, done.Get(), nullptr))
            done.Release();   // kept for the next write
    }
    ReleaseSRWLockShared(&FUseLock);
    return ok;
}

DWORD WINAPI TComPort::ReaderProc(LPVOID self)
{
    // Nothing may unwind out of a thread: a failure (no memory for the received bytes) ends
    // only the reading, and the thread that opened the port learns why.
    auto* port = static_cast<TComPort*>(self);
    try {
        port->ReaderLoop();
    } catch (...) {
        port->ReaderFailed(std::current_exception());
    }
    return 0;
}

void TComPort::ReaderLoop()
{
    TKernelHandle readDone(NewEvent());
    OVERLAPPED ov{};
    char buffer[4096];
    HANDLE waits[2] = {FStopEvent.Get(), readDone.Get()};

    // One overlapped read; false when the port is closing (the read is then cancelled).
    // `failed` tells a failed read from one that succeeded with nothing.
    bool failed = false;
    auto read = [&](char* into, DWORD want, DWORD& got) -> bool {
        got = 0;
        failed = false;
        ov = OVERLAPPED{};
        ov.hEvent = readDone.Get();   // ReadFile resets it as the read begins
        if (ReadFile(FHandle.Get(), into, want, &got, &ov))
            return true;
        if (GetLastError() != ERROR_IO_PENDING) {
            failed = true;   // got stays 0: handled by the caller
            return true;
        }
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            CancelIo(FHandle.Get());
            GetOverlappedResult(FHandle.Get(), &ov, &got, TRUE);
            return false;
        }
        if (!GetOverlappedResult(FHandle.Get(), &ov, &got, FALSE)) {
            got = 0;
            failed = true;
        }
        return true;
    };

    // Whole chunks while reads wait for the first byte (Wine); see the top of this file.
    while (FWholeChunkReads && !FClosing) {
        DWORD got = 0;
        if (!read(buffer, sizeof(buffer), got))
            return;
        if (got > 0) {
            Deliver(buffer, got);
            continue;
        }
        if (!failed) {
            // An empty read that succeeded: this system does not wait for the first byte.
            COMMTIMEOUTS timeouts{};
            if (SetCommTimeouts(FHandle.Get(), &timeouts))
                break;
        }
        // A line error or a vanished adapter: clear it and do not spin.
        DWORD errors = 0;
        ClearCommError(FHandle.Get(), &errors, nullptr);
        if (WaitForSingleObject(FStopEvent.Get(), 50) == WAIT_OBJECT_0)
            return;
    }

    while (!FClosing) {
        DWORD got = 0;
        if (!read(buffer, 1, got))
            break;
        if (got == 0) {
            // A line error or a vanished adapter: clear it and do not spin.
            DWORD errors = 0;
            ClearCommError(FHandle.Get(), &errors, nullptr);
            if (WaitForSingleObject(FStopEvent.Get(), 50) == WAIT_OBJECT_0)
                break;
            continue;
        }
        // Take whatever else has arrived in one go.
        DWORD errors = 0;
        COMSTAT status{};
        DWORD more = 0;
        if (ClearCommError(FHandle.Get(), &errors, &status) && status.cbInQue > 0) {
            DWORD want = std::min<DWORD>(status.cbInQue, sizeof(buffer) - 1);
            bool running = read(buffer + 1, want, more);
            Deliver(buffer, 1 + more);
            if (!running)
                break;
        } else {
            Deliver(buffer, 1);
        }
    }
}

void TComPort::Deliver(const char* data, DWORD size)
{
    bool post = false;
    {
        TLockGuard guard(FReceivedLock);
        FReceived.append(data, size);
        post = !FPosted;
        FPosted = true;
    }
    if (post && !PostMessageW(FWindow, WM_PX_RECEIVED, 0, 0)) {
        TLockGuard guard(FReceivedLock);
        FPosted = false;   // the next chunk tries again
    }
}

void TComPort::OnDelivery()
{
    int count = 0;
    {
        TLockGuard guard(FReceivedLock);
        FPosted = false;
        count = static_cast<int>(FReceived.size());
    }
    if (count > 0 && FOnRxChar)
        FOnRxChar(count);
}

void TComPort::ReaderFailed(std::exception_ptr error)
{
    {
        TLockGuard guard(FReceivedLock);
        FReaderFailure = error;
    }
    // The owner hears of it on its own thread; with the window gone (the port is closing)
    // nobody waits for the bytes any more.
    if (!PostMessageW(FWindow, WM_PX_READER_FAILED, 0, 0))
        OutputDebugStringA("serial port: the reader thread ended with an error\n");
}

void TComPort::OnReaderFailure()
{
    std::exception_ptr error;
    {
        TLockGuard guard(FReceivedLock);
        error = std::exchange(FReaderFailure, nullptr);
    }
    if (!error)
        return;   // reported already, or the port was closed and opened again since
    if (FOnReaderFailure) {
        FOnReaderFailure(error);
        return;
    }
    std::string text = "serial port: the reader thread ended with an error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text += std::string(": ") + e.what();
    } catch (...) {
    }
    OutputDebugStringA((text + "\n").c_str());
}

LRESULT CALLBACK TComPort::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PX_RECEIVED || message == WM_PX_READER_FAILED) {
        std::exception_ptr failure;
        {
            TLockGuard gate(DeliveryGate());
            auto* port = reinterpret_cast<TComPort*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            try {
                if (port && message == WM_PX_RECEIVED)
                    port->OnDelivery();
                else if (port)
                    port->OnReaderFailure();
            } catch (...) {
                // The owner's handler failed: nothing may unwind through the message loop.
                failure = std::current_exception();
            }
        }
        // Shown as any other error of the program, outside the gate: a Close on another
        // thread must not wait for the user.
        if (failure)
            ShowException(nullptr, failure);
        return 0;
    }
    // WM_CLOSE, posted by a Close on another thread: DefWindowProc destroys the window.
    return DefWindowProcW(window, message, wParam, lParam);
}
