// The start-up and shut-down splash with one status line.
#pragma once
#include <string>

// Shows the splash (creating it when needed) with the status text and paints it at once.
void ShowIntro(const std::wstring& status);
// Closes the splash if one is shown.
void CloseIntro();
