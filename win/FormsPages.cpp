// Page controls with their tab pages, the read-only grid over a list view, and the tool bar
// of flat glyph buttons.
#include "win/Forms.h"

#include <commctrl.h>
#include <windowsx.h>

#include "win/FormsPaint.h"

using namespace forms_detail;

// ---------------------------------------------------------------- TTabPage / TPageControl

TTabPage::TTabPage(TContainer* parent, const std::wstring& caption)
    : TContainer(parent), FPages(static_cast<TPageControl*>(parent)), FCaption(caption)
{
    // The page class is painted by TContainer. The parent must be a TPageControl, because FPages
    // is a plain cast of it.
    RegisterClassOnce(L"PxPage", nullptr);
    // WS_EX_CONTROLPARENT lets tab navigation go into the page's children. The 10x10 size holds
    // only until ShowActive lays the page out.
    CreateChild(L"PxPage", WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, TBounds{0, 0, 10, 10}, caption);
    // New pages start hidden; ShowActive shows only the active one.
    ShowWindow(FHandle, SW_HIDE);
}

void TTabPage::SetTabVisible(bool visible)
{
    // Setting an unchanged flag does not rebuild the tabs.
    if (FTabVisible == visible) return;
    FTabVisible = visible;
    FPages->RebuildTabs();
}

void TTabPage::SetImageIndex(int index)
{
    FImageIndex = index;
    FPages->RebuildTabs();
}


TPageControl::TPageControl(TContainer* parent, const TBounds& bounds) : TContainer(parent)
{
    CreateChild(WC_TABCONTROLW, WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP, WS_EX_CONTROLPARENT, bounds, L"");
}

TTabPage* TPageControl::AddPage(const std::wstring& caption)
{
    // Each page is kept in order in FPages, tab or not. RebuildTabs makes the first shown page
    // active when none is.
    TTabPage* page = Add<TTabPage>(caption);
    FPages.push_back(page);
    RebuildTabs();
    return page;
}

RECT TPageControl::DisplayRect() const
{
    RECT r;
    GetClientRect(FHandle, &r);
    if (!FShown.empty()) {
        // TCM_ADJUSTRECT with FALSE shrinks the window rectangle to the display area below the
        // tabs; with no tabs, a 2-pixel inset is used instead.
        SendMessageW(FHandle, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    } else {
        InflateRect(&r, -2, -2);
    }
    return r;
}

void TPageControl::ShowActive()
{
    // Every page gets the display area, shown or not, so its size is known when it is filled.
    RECT r = DisplayRect();
    for (TTabPage* page : FPages) {
        // HWND_TOP keeps the pages above the tab control's own drawing inside it.
        SetWindowPos(page->Handle(), HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     (page == FActive ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOACTIVATE);
    }
}

void TPageControl::RebuildTabs()
{
    // Tabs are rebuilt from scratch. A tab's index is its position in FShown, which maps a
    // selected index back to a page.
    SendMessageW(FHandle, TCM_DELETEALLITEMS, 0, 0);
    FShown.clear();
    for (TTabPage* page : FPages) {
        if (!page->FTabVisible) continue;
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_IMAGE;
        item.pszText = const_cast<wchar_t*>(page->FCaption.c_str());
        item.iImage = page->FImageIndex;
        SendMessageW(FHandle, TCM_INSERTITEMW, FShown.size(), reinterpret_cast<LPARAM>(&item));
        FShown.push_back(page);
    }
    bool activeShown = false;
    for (size_t i = 0; i < FShown.size(); ++i) {
        if (FShown[i] == FActive) {
            SendMessageW(FHandle, TCM_SETCURSEL, i, 0);
            activeShown = true;
        }
    }
    // When the active page lost its tab, the first shown page takes over, or none. With pages A,
    // B, C, B active and B's tab hidden, the tabs are A and C and A becomes active.
    if (!activeShown) {
        FActive = FShown.empty() ? nullptr : FShown.front();
        if (FActive) SendMessageW(FHandle, TCM_SETCURSEL, 0, 0);
    }
    ShowActive();
    InvalidateRect(FHandle, nullptr, TRUE);
}

void TPageControl::SetActivePage(TTabPage* page)
{
    // Pages without a visible tab cannot be activated, and the call then does nothing. OnChange is
    // not fired.
    for (size_t i = 0; i < FShown.size(); ++i) {
        if (FShown[i] == page) {
            FActive = page;
            SendMessageW(FHandle, TCM_SETCURSEL, i, 0);
            ShowActive();
            return;
        }
    }
}

void TPageControl::SetImageList(HIMAGELIST images)
{
    SendMessageW(FHandle, TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
    // The rebuild puts each page's image index back onto its tab with the new list.
    RebuildTabs();
}

void TPageControl::SetBounds(const TBounds& bounds)
{
    TControl::SetBounds(bounds);
    // The pages are laid out again to fit the new display area.
    ShowActive();
}

bool TPageControl::OnNotify(NMHDR* header, LRESULT& result)
{
    // Notifications from the tab control go to its container and come back here through Reflect.
    // TCN_SELCHANGE is a negative constant, so it is cast to compare with the unsigned code.
    if (header->hwndFrom != FHandle || header->code != static_cast<UINT>(TCN_SELCHANGE)) return false;
    int index = static_cast<int>(SendMessageW(FHandle, TCM_GETCURSEL, 0, 0));
    if (index >= 0 && index < static_cast<int>(FShown.size())) {
        FActive = FShown[static_cast<size_t>(index)];
        ShowActive();
        if (OnChange) OnChange();
    }
    result = 0;
    return true;
}

// ---------------------------------------------------------------- TGrid

TGrid::TGrid(TContainer* parent, const TBounds& bounds, int rowHeight) : TControl(parent)
{
    // LVS_OWNERDATA makes a virtual list: rows hold no text, and each cell is asked for through
    // LVN_GETDISPINFOW.
    CreateChild(WC_LISTVIEWW, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_OWNERDATA | WS_TABSTOP,
                WS_EX_CLIENTEDGE, bounds, L"");
    SendMessageW(FHandle, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    // The rows are as high as the small image list: a 1-pixel-wide list sets the height.
    FRowHeightImages.Reset(ImageList_Create(1, rowHeight, ILC_COLOR, 0, 1));
    SendMessageW(FHandle, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(FRowHeightImages.Get()));
    Subclass();
}

LRESULT TGrid::SubclassProc(UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_LBUTTONDBLCLK) {
        LVHITTESTINFO hit{};
        hit.pt = POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        // A hit test below -1 means a click in empty space. The grid takes focus and the list view
        // never sees the click, so it does not act on it, for example by clearing the selection; a
        // double click there still fires OnDblClick.
        if (SendMessageW(FHandle, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)) < 0) {
            ::SetFocus(FHandle);
            if (msg == WM_LBUTTONDBLCLK && OnDblClick) OnDblClick();
            return 0;
        }
    }
    return CallOriginal(msg, wp, lp);
}

TGrid::~TGrid() = default;

void TGrid::AddColumn(const std::wstring& title, int width)
{
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<wchar_t*>(title.c_str());
    column.cx = width;
    // Columns are appended in order, and the index of each column is the number added before it.
    column.iSubItem = FColumns;
    SendMessageW(FHandle, LVM_INSERTCOLUMNW, static_cast<WPARAM>(FColumns), reinterpret_cast<LPARAM>(&column));
    ++FColumns;
}

std::vector<int> TGrid::ColumnWidths() const
{
    std::vector<int> widths;
    for (int i = 0; i < FColumns; ++i)
        widths.push_back(static_cast<int>(SendMessageW(FHandle, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0)));
    return widths;
}

void TGrid::SetColumnWidths(const std::vector<int>& widths)
{
    // A shorter vector sets only the leading columns, and extra widths are ignored.
    for (int i = 0; i < FColumns && i < static_cast<int>(widths.size()); ++i)
        SendMessageW(FHandle, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), MAKELPARAM(widths[static_cast<size_t>(i)], 0));
}

void TGrid::SetRowCount(int rows)
{
    // A negative count is taken as 0; the repaint shows the new rows.
    FRows = rows < 0 ? 0 : rows;
    SendMessageW(FHandle, LVM_SETITEMCOUNT, static_cast<WPARAM>(FRows), 0);
    InvalidateRect(FHandle, nullptr, TRUE);
}

int TGrid::Selected() const
{
    // -1 means no row is selected.
    return static_cast<int>(SendMessageW(FHandle, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void TGrid::SetSelected(int row)
{
    // The flag keeps OnSelect quiet while code changes the selection.
    FSelecting = true;
    LVITEMW clear{};
    clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    // Index -1 applies the cleared state to every row. A row out of range leaves the grid with no
    // selection.
    SendMessageW(FHandle, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    if (row >= 0 && row < FRows) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(FHandle, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        SendMessageW(FHandle, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    }
    FSelecting = false;
}

bool TGrid::OnNotify(NMHDR* header, LRESULT& result)
{
    if (header->hwndFrom != FHandle) return false;
    switch (header->code) {
    case LVN_GETDISPINFOW: {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
        if (info->item.mask & LVIF_TEXT) {
            // The text is kept in a member while it is copied and cut to the list view's buffer
            // size; without FCellText every cell is empty.
            FCellBuffer = FCellText ? FCellText(info->item.iItem, info->item.iSubItem) : std::wstring();
            if (info->item.pszText && info->item.cchTextMax > 0)
                lstrcpynW(info->item.pszText, FCellBuffer.c_str(), info->item.cchTextMax);
        }
        // -1 means the row shows no image, so the image list only sets the row height.
        if (info->item.mask & LVIF_IMAGE) info->item.iImage = -1;
        result = 0;
        return true;
    }
    case LVN_ITEMCHANGED: {
        auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        // OnSelect fires only when one row goes from unselected to selected by the user; changes
        // for all rows at once, with iItem -1, are skipped.
        if (!FSelecting && change->iItem >= 0 && (change->uChanged & LVIF_STATE) &&
            (change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED) && OnSelect)
            OnSelect(change->iItem);
        result = 0;
        return true;
    }
    case NM_DBLCLK:
        if (OnDblClick) OnDblClick();
        result = 0;
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- TToolBar

TToolBar::TToolBar(TContainer* parent, const TBounds& bounds, int buttonSize) : TPanel(parent, bounds),
    FButtonSize(buttonSize)
{
}

TButton* TToolBar::AddButton(const std::wstring& hint, std::function<void(HDC, const RECT&, bool)> glyph)
{
    TBounds b = Bounds();
    // Buttons are centred vertically. For a bar 30 high and 24-pixel buttons, top is 3, and the
    // top is 0 when the bar is too short.
    int top = (b.Height - FButtonSize) / 2;
    TButton* button = Add<TButton>(TBounds{FNext, top > 0 ? top : 0, FButtonSize, FButtonSize}, hint);
    button->SetTabStop(false);
    // The glyph is 7 pixels smaller than the button, so 24 gives 17.
    button->SetGlyph(std::move(glyph), FButtonSize - 7);
    button->SetFlat(true);
    button->SetHint(hint);
    // The next button starts one pixel after this one, so buttons run left to right with a 1-pixel
    // gap.
    FNext += FButtonSize + 1;
    return button;
}

