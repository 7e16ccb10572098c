// The server's About box.
#pragma once
#include <windows.h>

class TAboutForm;
// Set exactly while the box exists.
extern TAboutForm* AboutForm;

// Creates the box owned by `owner`, shows it modally and frees it.
void ShowAboutBox(HWND owner);
