// The serial port of the indicator drivers: a COM port opened through "\\.\COMn" (so COM10 and
// above work) with 8 data bits, no parity, one stop bit and no flow control. A reader thread of
// its own waits for bytes and hands them to the thread that opened the port through a hidden
// message-only window; that thread then gets the receive event with the number of bytes waiting
// and takes them with Read/ReadStr. Writes block until the bytes are sent. Close cancels the
// pending read, so the port can be opened again at once; it may run on any thread.
//
// Works with real serial drivers (USB adapters included) and with Wine on a pseudo-terminal,
// which refuses the modem-line calls: DTR and RTS are set where the driver lets us, and a
// refusal is not an error.
#pragma once
#include <windows.h>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>

#include "win/CritSec.h"
#include "win/Handles.h"

class TComPort {
public:
    TComPort();
    ~TComPort();                 // closes the port
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // "COM1" ... "COM255"; takes effect at the next Open.
    void SetPort(const std::wstring& name) { FPort = name; }
    const std::wstring& Port() const { return FPort; }
    void SetBaudRate(DWORD baud) { FBaudRate = baud; }
    DWORD BaudRate() const { return FBaudRate; }
    void SetDtr(bool on) { FDtr = on; }
    void SetRts(bool on) { FRts = on; }
    // Whether the reader first tries to take each chunk with one read (the default; see
    // SerialPort.cpp). Off: it only waits for one byte and then reads the count waiting, the
    // way it falls back to on a system whose reads do not wait for the first byte. From the
    // next Open on.
    void SetWholeChunkReads(bool on) { FWholeChunkReads = on; }
    // The receive event, on the thread that called Open: `count` bytes wait to be read.
    void SetOnRxChar(std::function<void(int count)> handler) { FOnRxChar = std::move(handler); }
    // The reader thread ended with an error: no byte arrives any more until the port is
    // opened again. On the thread that called Open, once per Open, with the error; without
    // a handler the error goes to the debugger output.
    void SetOnReaderFailure(std::function<void(const std::exception_ptr&)> handler)
    {
        FOnReaderFailure = std::move(handler);
    }

    // Opens and sets up the port; false (and LastError()) when it cannot be opened or is not
    // a serial port. Call it on a thread with a message loop: the receive events come there.
    bool Open();
    // Cancels the pending read, ends the reader thread and closes the port. From any thread;
    // once it returns no receive event reaches this object. From a thread other than Open's
    // it waits for a receive event that runs at that moment, so such an event must not wait
    // for the closing thread.
    void Close();
    bool Connected() const { return FHandle.Valid(); }
    DWORD LastError() const { return FLastError; }
    // Why the last Open failed, as the system tells it: "error 2: <text>"; empty after success.
    std::wstring LastErrorText() const;

    // Takes up to `count` received bytes; the number taken.
    int Read(void* data, int count);
    std::string ReadStr(int count);
    // Sends the bytes and waits until they are out; false when the port is closed or the
    // write fails or does not finish within the time the line needs plus a margin.
    bool Write(const void* data, size_t size);
    bool WriteStr(const std::string& data) { return Write(data.data(), data.size()); }

private:
    static DWORD WINAPI ReaderProc(LPVOID self);
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    void ReaderLoop();
    void Deliver(const char* data, DWORD size);
    void OnDelivery();
    void ReaderFailed(std::exception_ptr error);   // reader thread, as it ends
    void OnReaderFailure();
    void ReleaseWindow();         // destroys or, from another thread, detaches FWindow
    bool Setup();

    std::wstring FPort = L"COM1";
    DWORD FBaudRate = 9600;
    bool FDtr = false;
    bool FRts = false;
    bool FWholeChunkReads = true;
    std::function<void(int)> FOnRxChar;
    std::function<void(const std::exception_ptr&)> FOnReaderFailure;

    TFileHandle FHandle;
    TKernelHandle FClaim;          // the port's name claimed in the session while open
    TKernelHandle FStopEvent;      // manual reset: the port is closing
    // Set with FStopEvent: the loops test it between reads without a trip through the system.
    std::atomic<bool> FClosing{false};
    TKernelHandle FReader;
    HWND FWindow = nullptr;        // destroyed or detached by ReleaseWindow, see there
    DWORD FLastError = 0;

    TCriticalSection FReceivedLock;   // FReceived, FPosted, FReaderFailure
    std::string FReceived;            // bytes read by the reader thread, not yet taken
    bool FPosted = false;             // a delivery message is on its way
    std::exception_ptr FReaderFailure;   // why the reader thread ended
    SRWLOCK FUseLock = SRWLOCK_INIT;  // writers share it; Close takes it alone before closing
    // A write's completion event, kept between writes (a polled unit writes many times a
    // second); a write that finds it taken by another makes its own.
    void* volatile FWriteEvent = nullptr;
};
