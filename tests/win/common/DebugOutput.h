// What a test program writes to the debugger output while a TDebugOutput lives: the exception
// that OutputDebugString raises, seen by a vectored handler before anyone else. For the Wine
// tests that check a failure is told, and told only once.
#pragma once
#include <windows.h>
#include <string>

class TDebugOutput {
public:
    TDebugOutput() : FHandler(AddVectoredExceptionHandler(1, Handler)) { Text.clear(); }
    ~TDebugOutput() { RemoveVectoredExceptionHandler(FHandler); }
    TDebugOutput(const TDebugOutput&) = delete;
    TDebugOutput& operator=(const TDebugOutput&) = delete;
    static inline std::string Text;

    // How often `what` stands in the text so far.
    static int Count(const std::string& what)
    {
        int n = 0;
        for (size_t at = Text.find(what); at != std::string::npos; at = Text.find(what, at + what.size()))
            ++n;
        return n;
    }

private:
    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info)
    {
        const EXCEPTION_RECORD* r = info->ExceptionRecord;
        if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2) {
            // The length counts the terminating zero.
            std::string line(reinterpret_cast<const char*>(r->ExceptionInformation[1]),
                             static_cast<size_t>(r->ExceptionInformation[0]));
            Text.append(line.c_str());
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }
    PVOID FHandler;
};
