// The version text of the splash: the file version's four parts joined by ".", without the
// trailing parts that are 0, but always with major and minor (3.0.1.0 -> 3.0.1,
// 3.10.0.0 -> 3.10, 3.0.1.20 -> 3.0.1.20, 0.0.0.0 -> 0.0).
#pragma once
#include <cstdint>
#include <string>

std::wstring ShortVersionText(uint32_t fileVersionMS, uint32_t fileVersionLS);
