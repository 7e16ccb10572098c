// The one exception class of the project. Its message is the system's own fixed text
// (Windows-1251 bytes), e.g. "TCryptLib.Password is too long".
#pragma once
#include <stdexcept>
#include <string>

class EPonderix : public std::runtime_error {
public:
    explicit EPonderix(const std::string& message) : std::runtime_error(message) {}
};
