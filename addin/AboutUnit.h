// The add-in's About box: the shared box (server/ui/AboutUnit) with the component's own
// caption, version, description and tab icons, on top of other windows, closed with mrCancel.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include "server/ui/AboutUnit.h"

// The component's texts and settings of the box (a constant table).
const TAboutInfo& AddInAboutInfo();

// The box's own tab icons, 16 x 16 (IL_16X16): 0 a weighing platform for the picture page,
// 1 an "i" for the information page. The box destroys the list.
HIMAGELIST CreateIL_16X16();
