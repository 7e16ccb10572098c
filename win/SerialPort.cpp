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

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace {

const UINT WM_PX_RECEIVED = WM_APP + 1;
const wchar_t* const WindowClass = L"PxComPortWindow";

// An event handle that closes itself.
class TEvent {
public:
    TEvent() : FHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    // Takes over `handle`; makes a new event when it is null.
    explicit TEvent(HANDLE handle) : FHandle(handle ? handle : CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~TEvent() { if (FHandle) CloseHandle(FHandle); }
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;
    HANDLE Get() const { return FHandle; }
    void Release() { FHandle = nullptr; }   // the handle now belongs to someone else
private:
    HANDLE FHandle;
};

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

TComPort::TComPort()
{
    InitializeCriticalSection(&FReceivedLock);
}

TComPort::~TComPort()
{
    Close();
    DeleteCriticalSection(&FReceivedLock);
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
    FClaim = CreateMutexW(nullptr, FALSE, claim.c_str());
    if (!FClaim || GetLastError() == ERROR_ALREADY_EXISTS) {
        if (FClaim)
            CloseHandle(FClaim);
        FClaim = nullptr;
        FLastError = ERROR_ACCESS_DENIED;
        return false;
    }
    std::wstring path = L"\\\\.\\" + FPort;
    FHandle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE || !Setup()) {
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
    FStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (FWindow && FStopEvent)
        FReader = CreateThread(nullptr, 0, &TComPort::ReaderProc, this, 0, nullptr);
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
    SetupComm(FHandle, 4096, 2048);

    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(FHandle, &dcb))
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
    if (!SetCommState(FHandle, &dcb)) {
        // A device without modem lines may refuse the line settings: set the rest and try the
        // lines below on their own.
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        if (!SetCommState(FHandle, &dcb))
            return false;
    }
    // MAXDWORD/0/0: a read returns what has arrived; all zero: a read waits until the
    // requested count has arrived (see the top of this file).
    COMMTIMEOUTS timeouts{};
    if (FWholeChunkReads)
        timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(FHandle, &timeouts))
        return false;
    // Modem lines: a pseudo-terminal under Wine refuses these; the data still flows.
    EscapeCommFunction(FHandle, FDtr ? SETDTR : CLRDTR);
    EscapeCommFunction(FHandle, FRts ? SETRTS : CLRRTS);
    DWORD errors = 0;
    ClearCommError(FHandle, &errors, nullptr);
    return true;
}

void TComPort::Close()
{
    FClosing = true;
    if (FStopEvent)
        SetEvent(FStopEvent);
    if (FReader) {
        WaitForSingleObject(FReader, INFINITE);
        CloseHandle(FReader);
        FReader = nullptr;
    }
    // A write in progress sees the stop event, cancels itself and leaves the lock.
    AcquireSRWLockExclusive(&FUseLock);
    if (FHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(FHandle);
        FHandle = INVALID_HANDLE_VALUE;
    }
    if (FStopEvent) {
        CloseHandle(FStopEvent);
        FStopEvent = nullptr;
    }
    if (HANDLE event = InterlockedExchangePointer(&FWriteEvent, nullptr))
        CloseHandle(event);
    ReleaseSRWLockExclusive(&FUseLock);
    if (FClaim) {
        CloseHandle(FClaim);
        FClaim = nullptr;
    }
    if (FWindow) {
        ReleaseWindow();
        FWindow = nullptr;
    }
    EnterCriticalSection(&FReceivedLock);
    FReceived.clear();
    FPosted = false;
    LeaveCriticalSection(&FReceivedLock);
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
    EnterCriticalSection(&FReceivedLock);
    size_t n = std::min(FReceived.size(), static_cast<size_t>(count));
    std::memcpy(data, FReceived.data(), n);
    FReceived.erase(0, n);
    LeaveCriticalSection(&FReceivedLock);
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
    if (FHandle != INVALID_HANDLE_VALUE && !FClosing) {
        TEvent done(InterlockedExchangePointer(&FWriteEvent, nullptr));
        OVERLAPPED ov{};
        ov.hEvent = done.Get();   // WriteFile resets it as the write begins
        DWORD sent = 0;
        if (WriteFile(FHandle, data, static_cast<DWORD>(size), &sent, &ov)) {
            ok = sent == size;
        } else if (GetLastError() == ERROR_IO_PENDING) {
            // Without flow control a real line always drains at its baud rate; the limit only
            // guards against a peer that never reads (a pseudo-terminal) or a vanished adapter.
            DWORD baud = std::max<DWORD>(FBaudRate, 50);
            DWORD limit = 2000 + static_cast<DWORD>(size * 10 * 1000 / baud) * 2;
            HANDLE waits[2] = {done.Get(), FStopEvent};
            if (WaitForMultipleObjects(2, waits, FALSE, limit) != WAIT_OBJECT_0)
                CancelIoEx(FHandle, &ov);
            ok = GetOverlappedResult(FHandle, &ov, &sent, TRUE) && sent == size;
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
    // only the reading; the driver's receive time-out then reports the port as silent.
    try {
        static_cast<TComPort*>(self)->ReaderLoop();
    } catch (...) {
    }
    return 0;
}

void TComPort::ReaderLoop()
{
    TEvent readDone;
    OVERLAPPED ov{};
    char buffer[4096];
    HANDLE waits[2] = {FStopEvent, readDone.Get()};

    // One overlapped read; false when the port is closing (the read is then cancelled).
    // `failed` tells a failed read from one that succeeded with nothing.
    bool failed = false;
    auto read = [&](char* into, DWORD want, DWORD& got) -> bool {
        got = 0;
        failed = false;
        ov = OVERLAPPED{};
        ov.hEvent = readDone.Get();   // ReadFile resets it as the read begins
        if (ReadFile(FHandle, into, want, &got, &ov))
            return true;
        if (GetLastError() != ERROR_IO_PENDING) {
            failed = true;   // got stays 0: handled by the caller
            return true;
        }
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            CancelIo(FHandle);
            GetOverlappedResult(FHandle, &ov, &got, TRUE);
            return false;
        }
        if (!GetOverlappedResult(FHandle, &ov, &got, FALSE)) {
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
            if (SetCommTimeouts(FHandle, &timeouts))
                break;
        }
        // A line error or a vanished adapter: clear it and do not spin.
        DWORD errors = 0;
        ClearCommError(FHandle, &errors, nullptr);
        if (WaitForSingleObject(FStopEvent, 50) == WAIT_OBJECT_0)
            return;
    }

    while (!FClosing) {
        DWORD got = 0;
        if (!read(buffer, 1, got))
            break;
        if (got == 0) {
            // A line error or a vanished adapter: clear it and do not spin.
            DWORD errors = 0;
            ClearCommError(FHandle, &errors, nullptr);
            if (WaitForSingleObject(FStopEvent, 50) == WAIT_OBJECT_0)
                break;
            continue;
        }
        // Take whatever else has arrived in one go.
        DWORD errors = 0;
        COMSTAT status{};
        DWORD more = 0;
        if (ClearCommError(FHandle, &errors, &status) && status.cbInQue > 0) {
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
    EnterCriticalSection(&FReceivedLock);
    FReceived.append(data, size);
    bool post = !FPosted;
    FPosted = true;
    LeaveCriticalSection(&FReceivedLock);
    if (post && !PostMessageW(FWindow, WM_PX_RECEIVED, 0, 0)) {
        EnterCriticalSection(&FReceivedLock);
        FPosted = false;   // the next chunk tries again
        LeaveCriticalSection(&FReceivedLock);
    }
}

void TComPort::OnDelivery()
{
    EnterCriticalSection(&FReceivedLock);
    FPosted = false;
    int count = static_cast<int>(FReceived.size());
    LeaveCriticalSection(&FReceivedLock);
    if (count > 0 && FOnRxChar)
        FOnRxChar(count);
}

LRESULT CALLBACK TComPort::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PX_RECEIVED) {
        TLockGuard gate(DeliveryGate());
        auto* port = reinterpret_cast<TComPort*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (port)
            port->OnDelivery();
        return 0;
    }
    // WM_CLOSE, posted by a Close on another thread: DefWindowProc destroys the window.
    return DefWindowProcW(window, message, wParam, lParam);
}
