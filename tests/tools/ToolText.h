// Text rules shared by the console test tools (pxprobe, pxhost): their output is UTF-8 lines
// with tab-separated fields escaped (\t \n \r \\), and a text argument is either plain or
// "hex:" + its UTF-8 bytes in hexadecimal, so Russian texts pass through any locale.
#pragma once
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tooltext {

inline std::string Utf8(const std::wstring& w)
{
    if (w.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

inline std::wstring FromUtf8(const std::string& s)
{
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// "hex:D09F..." -> the UTF-8 bytes decoded; anything else stays as given.
inline std::wstring ArgText(const std::wstring& arg)
{
    if (arg.rfind(L"hex:", 0) != 0)
        return arg;
    std::string bytes;
    for (size_t i = 4; i + 1 < arg.size(); i += 2) {
        wchar_t pair[3] = {arg[i], arg[i + 1], 0};
        bytes.push_back(static_cast<char>(wcstoul(pair, nullptr, 16)));
    }
    return FromUtf8(bytes);
}

// One output field: UTF-8 with tabs, line breaks and backslashes escaped.
inline std::string Escape(const std::wstring& w)
{
    std::string out;
    for (char c : Utf8(w)) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

// One output line, flushed at once: the tests read the tools' output as it comes.
inline void Out(const std::string& line)
{
    std::string s = line + "\n";
    fwrite(s.data(), 1, s.size(), stdout);
    fflush(stdout);
}

inline std::wstring ClassOf(HWND h)
{
    wchar_t buf[256] = {};
    GetClassNameW(h, buf, 256);
    return buf;
}

}  // namespace tooltext
