// The settings of one COM port as NAME=VALUE lines ("RICELAKE_MOTION=1"). Names are found
// without regard to case and the first line with a name counts; a flag is on only when its
// value is exactly "1"; numbers are optionally signed decimal integers that fit 32 bits.
// Portable: used by the drivers, the loader and the port dialog.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/NumberText.h"   // ParseStrictInt, the rule of every number here

class TPortSettings {
public:
    TPortSettings() = default;
    explicit TPortSettings(std::string_view text) { SetText(text); }

    // Splits at CR LF, a lone CR or a lone LF; a break at the very end adds no empty line.
    void SetText(std::string_view text);
    // Every line followed by CR LF.
    std::string Text() const;

    // The value after the first "=" of the first line whose name matches; empty if none.
    std::string Value(std::string_view name) const;
    bool Has(std::string_view name) const;
    bool Flag(std::string_view name) const;                  // value is exactly "1"
    std::optional<int32_t> Int(std::string_view name) const; // strict decimal integer
    int32_t IntDef(std::string_view name, int32_t fallback) const;

    void Add(std::string_view name, std::string_view value);
    void Clear() { Lines.clear(); }

    std::vector<std::string> Lines;
};
