// The module handle, the list of window classes this module registered and the layer's
// teardown. Nothing here has a constructor or destructor that runs when the module loads or
// unloads: a DLL's loader lock must never wait on window or GDI work. The list is a fixed
// array of class atoms under a slim lock that needs no initialisation at run time.
#include "win/Module.h"

#include <stdexcept>

#include "win/Forms.h"
#include "win/WinText.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;   // the linker's symbol for this module's base

namespace {

// More than every class the layer and both deliverables register together.
constexpr int MaxClasses = 128;
ATOM Classes[MaxClasses] = {};
int ClassCount = 0;
SRWLOCK ClassesLock = SRWLOCK_INIT;

class TExclusive {
public:
    explicit TExclusive(SRWLOCK& lock) : FLock(lock) { AcquireSRWLockExclusive(&FLock); }
    ~TExclusive() { ReleaseSRWLockExclusive(&FLock); }
    TExclusive(const TExclusive&) = delete;
    TExclusive& operator=(const TExclusive&) = delete;
private:
    SRWLOCK& FLock;
};

}  // namespace

HINSTANCE ThisModule()
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

bool RegisterModuleClass(WNDCLASSEXW wc)
{
    wc.cbSize = sizeof wc;
    wc.hInstance = ThisModule();
    TExclusive guard(ClassesLock);
    ATOM atom = RegisterClassExW(&wc);
    if (!atom)
        return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    if (ClassCount == MaxClasses) {
        // Not listed means never taken back: refuse rather than leak a class past unload.
        UnregisterClassW(MAKEINTATOM(atom), wc.hInstance);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    Classes[ClassCount++] = atom;
    return true;
}

std::wstring SystemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", text ? n : 0);
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message;
}

std::string WindowsErrorText(DWORD code)
{
    std::wstring message = SystemMessage(code);
    std::string result = "error " + std::to_string(code);
    if (!message.empty())
        result += ": " + A(message);
    return result;
}

void ThrowLastError(const char* what)
{
    DWORD code = GetLastError();
    throw std::runtime_error(std::string(what) + " failed, " + WindowsErrorText(code));
}

bool ShutdownWindowLayer()
{
    bool allGone = true;
    {
        TExclusive guard(ClassesLock);
        int kept = 0;
        for (int i = 0; i < ClassCount; ++i) {
            // A class that is gone already (taken back by hand) needs no more care.
            if (!UnregisterClassW(MAKEINTATOM(Classes[i]), ThisModule()) &&
                GetLastError() != ERROR_CLASS_DOES_NOT_EXIST) {
                allGone = false;
                Classes[kept++] = Classes[i];
            }
        }
        for (int i = kept; i < ClassCount; ++i)
            Classes[i] = 0;
        ClassCount = kept;
    }
    FreeSharedGdiObjects();
    return allGone;
}
