// The version text of the splash: the file version's four parts joined by ".", then
// shortened: trailing "0" and "." characters go one by one, and a text left without "."
// gets ".0" (3.0.1.0 -> 3.0.1, 3.10.0.0 -> 3.1, 0.0.0.0 -> .0).
#pragma once
#include <cstdint>
#include <string>

std::wstring ShortVersionText(uint32_t fileVersionMS, uint32_t fileVersionLS);
