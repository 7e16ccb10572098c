// The input controls of the forms: push buttons (plain or owner-drawn with a glyph), check
// boxes, drop-down lists and spin edits (an edit with an up-down control beside it).
#include "win/Forms.h"

#include <commctrl.h>

#include "common/NumberText.h"
#include "win/FormsPaint.h"
#include "win/Module.h"

using namespace forms_detail;

// ---------------------------------------------------------------- TButton

TButton::TButton(TContainer* parent, const TBounds& bounds, const std::wstring& caption) : TControl(parent)
{
    // A plain push button with a tab stop; SetGlyph can later make it owner-drawn.
    CreateChild(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, bounds, caption);
}

void TButton::SetDefault(bool isDefault)
{
    // Turning the flag off clears the form's default only when that default is this button, so no
    // other button is unset.
    if (isDefault) FForm->SetDefaultButton(this);
    else if (FForm->DefaultButton() == this) FForm->SetDefaultButton(nullptr);
    // BM_SETSTYLE would replace the owner-draw type, so buttons with a glyph get only the form
    // setting.
    if (!FGlyph) SendMessageW(FHandle, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::SetCancel(bool isCancel)
{
    if (isCancel) FForm->SetCancelButton(this);
    else if (FForm->CancelButton() == this) FForm->SetCancelButton(nullptr);
}

void TButton::SetGlyph(std::function<void(HDC, const RECT&, bool)> painter, int glyphSize)
{
    FGlyph = std::move(painter);
    FGlyphSize = glyphSize;
    LONG style = GetWindowLongW(FHandle, GWL_STYLE);
    // Replaces the low four style bits with BS_OWNERDRAW. WM_DRAWITEM then reaches the container,
    // and Reflect passes it to OnDrawItem.
    SetWindowLongW(FHandle, GWL_STYLE, (style & ~0x0F) | BS_OWNERDRAW);
    Invalidate();
}

void TButton::SetTabStop(bool tabStop)
{
    LONG style = GetWindowLongW(FHandle, GWL_STYLE);
    SetWindowLongW(FHandle, GWL_STYLE, tabStop ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP));
}

void TButton::Click()
{
    // IsWindowVisible also fails when a parent is hidden, so a button on a hidden page does
    // nothing.
    if (!IsWindowEnabled(FHandle) || !IsWindowVisible(FHandle)) return;
    if (OnClick) OnClick();
    // OnClick runs first, and the modal result is set after it.
    if (FModalResult != mrNone && FForm) FForm->SetModalResult(FModalResult);
}

bool TButton::OnCommand(WORD code)
{
    if (code != BN_CLICKED) return false;
    Click();
    return true;
}

bool TButton::OnDrawItem(DRAWITEMSTRUCT* item)
{
    if (!FGlyph) return false;
    HDC dc = item->hDC;
    RECT r = item->rcItem;
    bool pushed = (item->itemState & ODS_SELECTED) != 0;
    bool enabled = (item->itemState & ODS_DISABLED) == 0;
    // The background is filled with the parent's colour, so a flat button blends into its tool bar
    // or panel.
    COLORREF back = FParent ? FParent->Color() : GetSysColor(COLOR_BTNFACE);
    SetBkColor(dc, back);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    if (FFlat) {
        // A flat button draws a frame only while it is pushed.
        if (pushed) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
    } else {
        DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    }
    int shift = pushed ? 1 : 0;
    // Flat buttons never draw their caption.
    std::wstring text = FFlat ? std::wstring() : Text();
    int textHeight = text.empty() ? 0 : FFont.Height + 6;
    // The glyph and text are centred together. For a 75x50 button, a 16-pixel glyph and font
    // height 13: textHeight is 19, gx is 29 and gy is (50-16-19)/2 = 7; pushing moves both one
    // pixel.
    int gx = (r.right - r.left - FGlyphSize) / 2 + shift;
    int gy = (r.bottom - r.top - FGlyphSize - textHeight) / 2 + shift;
    RECT glyph{gx, gy, gx + FGlyphSize, gy + FGlyphSize};
    FGlyph(dc, glyph, enabled);
    if (!text.empty()) {
        // The text starts 2 pixels below the glyph.
        RECT tr{r.left + 2 + shift, glyph.bottom + 2, r.right - 2 + shift, r.bottom - 2};
        TFontSpec font = FFont;
        // A disabled button draws its text in the system grey text colour.
        if (!enabled) font.Color = GetSysColor(COLOR_GRAYTEXT);
        DrawTextAt(dc, text, tr, font, DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    }
    if ((item->itemState & ODS_FOCUS) && !FFlat) {
        RECT fr = r;
        // The focus rectangle sits 4 pixels inside the edge.
        InflateRect(&fr, -4, -4);
        DrawFocusRect(dc, &fr);
    }
    return true;
}

// ---------------------------------------------------------------- TCheckBox

TCheckBox::TCheckBox(TContainer* parent, const TBounds& bounds, const std::wstring& caption) : TControl(parent)
{
    // BS_AUTOCHECKBOX toggles its own state on a click, so OnCommand only has to report it.
    CreateChild(L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0, bounds, caption);
}

// An indeterminate state counts as unchecked.
bool TCheckBox::Checked() const { return SendMessageW(FHandle, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TCheckBox::SetChecked(bool checked)
{
    // OnClick fires only on a real change, whether the change comes from code or from the user.
    if (checked == Checked()) return;
    SendMessageW(FHandle, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    if (OnClick) OnClick();
}

bool TCheckBox::OnCommand(WORD code)
{
    if (code != BN_CLICKED) return false;
    if (OnClick) OnClick();
    return true;
}

// ---------------------------------------------------------------- TComboBox

TComboBox::TComboBox(TContainer* parent, const TBounds& bounds, int dropDownHeight) : TControl(parent)
{
    TBounds b = bounds;
    // For a COMBOBOX the height covers the open drop-down list. The height of the closed box
    // follows from the font.
    b.Height = dropDownHeight;
    // CBS_DROPDOWNLIST allows choosing from the list only, not typing free text.
    CreateChild(L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, b, L"");
}

void TComboBox::AddItem(const std::wstring& text)
{
    SendMessageW(FHandle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void TComboBox::SetItems(const std::vector<std::wstring>& items)
{
    // Resetting the contents also clears the selection.
    SendMessageW(FHandle, CB_RESETCONTENT, 0, 0);
    for (const auto& item : items) AddItem(item);
}

int TComboBox::Count() const { return static_cast<int>(SendMessageW(FHandle, CB_GETCOUNT, 0, 0)); }

int TComboBox::ItemIndex() const { return static_cast<int>(SendMessageW(FHandle, CB_GETCURSEL, 0, 0)); }

void TComboBox::SetItemIndex(int index)
{
    // Any index out of range, negative or too large, clears the selection.
    if (index < 0 || index >= Count()) index = -1;
    SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::wstring TComboBox::ItemText(int index) const
{
    LRESULT n = SendMessageW(FHandle, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    // An invalid index returns an empty string.
    if (n == CB_ERR) return {};
    // One extra character leaves room for the terminator written by CB_GETLBTEXT.
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    SendMessageW(FHandle, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<size_t>(n));
    return s;
}

bool TComboBox::OnCommand(WORD code)
{
    // CBN_SELCHANGE comes from user action and is not sent for CB_SETCURSEL, so SetItemIndex does
    // not fire OnChange.
    if (code != CBN_SELCHANGE) return false;
    if (OnChange) OnChange();
    return true;
}

// ---------------------------------------------------------------- TSpinEdit

namespace { const int kUpDownWidth = 16; }

TSpinEdit::TSpinEdit(TContainer* parent, const TBounds& bounds, int minValue, int maxValue, int value,
                     int increment, bool editorEnabled)
    : TControl(parent), FMin(minValue), FMax(maxValue), FIncrement(increment > 0 ? increment : 1),
      FValue(minValue), FEditorEnabled(editorEnabled)
{
    // A maximum below the minimum is raised to the minimum, and the increment is forced to at
    // least 1.
    if (FMax < FMin) FMax = FMin;
    FValue = Clamp(value);
    DWORD style = ES_AUTOHSCROLL | WS_TABSTOP;
    if (!editorEnabled) style |= ES_READONLY;
    else if (FMin >= 0) style |= ES_NUMBER;
    TBounds edit = bounds;
    // The edit is narrower by the up-down width. With an 80-pixel bound, the edit is 64 wide and
    // the up-down sits at Left+64, 16 wide.
    edit.Width = bounds.Width - kUpDownWidth;
    CreateChild(L"EDIT", style, WS_EX_CLIENTEDGE, edit, std::to_wstring(FValue));
    // Subclassing the edit brings arrow keys and the mouse wheel to SubclassProc.
    Subclass();
    // The up-down is a sibling in the same parent, not a child of the edit, so bounds, visibility,
    // enabling and destruction are all handled for it separately.
    FUpDown = CreateWindowExW(0, UPDOWN_CLASSW, L"", WS_CHILD | WS_VISIBLE, bounds.Left + edit.Width, bounds.Top,
                              kUpDownWidth, bounds.Height, FParent->Handle(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(FForm->NextId())), ThisModule(),
                              nullptr);
    if (!FUpDown) ThrowLastError("CreateWindowEx msctls_updown32");
    // The property makes its UDN_DELTAPOS, which goes to the container, reflect back to this
    // object's OnNotify.
    SetPropW(FUpDown, kControlProp, this);
    // The arrows never move the up-down's own position; every step is ours.
    SendMessageW(FUpDown, UDM_SETRANGE32, 0, 2);
    SendMessageW(FUpDown, UDM_SETPOS32, 0, 1);
}

TSpinEdit::~TSpinEdit()
{
    if (FUpDown && IsWindow(FUpDown)) {
        // The property is removed first, so no late notification reaches this object while it is
        // destroyed.
        RemovePropW(FUpDown, kControlProp);
        DestroyWindow(FUpDown);
    }
}

bool TSpinEdit::ParseText(int& value) const
{
    // Only ASCII can be a digit here; a number beyond 32 bits counts as the nearer end,
    // which Value() then holds in range.
    std::string text;
    for (wchar_t c : Text()) text += c < 0x80 ? static_cast<char>(c) : '?';
    std::optional<int32_t> v = ParseStrictInt(text, TIntOverflow::Saturate);
    if (!v) return false;
    value = *v;
    return true;
}

int TSpinEdit::Value() const
{
    int v;
    // When the text does not parse, for example when it is empty, the last stored value is
    // returned.
    return ParseText(v) ? Clamp(v) : FValue;
}

void TSpinEdit::ShowValue()
{
    // SetWindowTextW on an edit sends EN_CHANGE at once, through the container, into OnCommand.
    // The flag makes that call ignore text set by code.
    FSettingText = true;
    SetWindowTextW(FHandle, std::to_wstring(FValue).c_str());
    FSettingText = false;
}

void TSpinEdit::SetValue(int value)
{
    // Setting the value from code shows it but never fires OnChange.
    FValue = Clamp(value);
    ShowValue();
}

void TSpinEdit::SetMaxLength(int chars) { SendMessageW(FHandle, EM_LIMITTEXT, static_cast<WPARAM>(chars), 0); }

void TSpinEdit::Step(int direction)
{
    // The step starts from the text as it stands, so a number typed but not yet committed is the
    // base.
    int old = Value();
    // The sum is worked out in 64 bits, so a value near the int limit cannot overflow. With range
    // 0..10, increment 3 and value 9, next is 12 and is cut to 10.
    long long next = static_cast<long long>(old) + static_cast<long long>(direction) * FIncrement;
    FValue = Clamp(static_cast<int>(next < FMin ? FMin : (next > FMax ? FMax : next)));
    ShowValue();
    // Stepping against a limit changes nothing and fires no OnChange.
    if (FValue != old && OnChange) OnChange();
}

void TSpinEdit::SetBounds(const TBounds& b)
{
    TBounds edit = b;
    edit.Width = b.Width - kUpDownWidth;
    TControl::SetBounds(edit);
    if (FUpDown)
        SetWindowPos(FUpDown, nullptr, b.Left + edit.Width, b.Top, kUpDownWidth, b.Height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
}

void TSpinEdit::SetVisible(bool visible)
{
    TControl::SetVisible(visible);
    if (FUpDown) ShowWindow(FUpDown, visible ? SW_SHOWNA : SW_HIDE);
}

void TSpinEdit::SetEnabled(bool enabled)
{
    TControl::SetEnabled(enabled);
    if (FUpDown) EnableWindow(FUpDown, enabled);
}

void TSpinEdit::SetHint(const std::wstring& hint)
{
    TControl::SetHint(hint);
    if (FForm && FUpDown) FForm->AddHint(FUpDown, hint);
}

bool TSpinEdit::OnCommand(WORD code)
{
    if (code == EN_CHANGE) {
        // Text set by ShowValue is not a user edit.
        if (FSettingText) return true;
        int v;
        // Each user edit stores a value when the text parses, but OnChange fires even for text
        // that does not, such as a lone minus sign.
        if (ParseText(v)) FValue = Clamp(v);
        if (OnChange) OnChange();
        return true;
    }
    if (code == EN_KILLFOCUS) {
        int shown;
        // Typed text out of range or no number shows the value it stands for.
        if (!ParseText(shown) || shown != Value()) {
            FValue = Value();
            ShowValue();
        }
        return true;
    }
    return false;
}

bool TSpinEdit::OnNotify(NMHDR* header, LRESULT& result)
{
    if (header->hwndFrom == FUpDown && header->code == UDN_DELTAPOS) {
        auto* ud = reinterpret_cast<NMUPDOWN*>(header);
        // Only the sign of the delta counts, so each arrow click is one step of FIncrement;
        // nothing happens while the edit is disabled.
        if (IsWindowEnabled(FHandle)) Step(ud->iDelta > 0 ? 1 : -1);
        result = 1;   // keep the up-down's own position
        return true;
    }
    return false;
}

HBRUSH TSpinEdit::OnCtlColor(HDC dc)
{
    // Entry by the arrows only still looks like an ordinary field.
    if (!FEditorEnabled && IsWindowEnabled(FHandle)) {
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return GetSysColorBrush(COLOR_WINDOW);
    }
    return nullptr;
}

LRESULT TSpinEdit::SubclassProc(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_KEYDOWN:
        if (wp == VK_UP || wp == VK_DOWN) {
            Step(wp == VK_UP ? 1 : -1);
            // Returning 0 keeps the keys from the edit, so they do not move the caret.
            return 0;
        }
        break;
    case WM_MOUSEWHEEL:
        // Only the sign of the wheel delta counts: one step for each wheel message, whatever its
        // size.
        Step(GET_WHEEL_DELTA_WPARAM(wp) > 0 ? 1 : -1);
        return 0;
    default:
        break;
    }
    return CallOriginal(msg, wp, lp);
}

