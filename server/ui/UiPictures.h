// The pictures of the server's windows, drawn with GDI at run time: the tool-button
// glyphs of the port table, the splash picture and the About picture, and the program's
// own icon.
#pragma once
#include <windows.h>
#include <commctrl.h>

void DrawAddGlyph(HDC dc, const RECT& area, bool enabled);
void DrawEditGlyph(HDC dc, const RECT& area, bool enabled);
void DrawDeleteGlyph(HDC dc, const RECT& area, bool enabled);

// 470 x 340: the start-up picture.
void PaintSplashPicture(HDC dc, const RECT& area);
// The picture of the About box's first page.
void PaintAboutPicture(HDC dc, const RECT& area);

// The About box's tab icon, 16 x 16: a blue disc with a white "i", like the main window's
// About button. The caller destroys the list with ImageList_Destroy.
HIMAGELIST CreateAboutTabImages();

// The first icon (32 x 32) of the module that holds this code, or the system's
// application icon. The caller
// destroys a non-null `owned` result with DestroyIcon.
HICON LoadProgramIcon(bool& owned);
