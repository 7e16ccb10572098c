// Forms and controls built from code over plain Win32 windows, with plain callbacks.
//
// A TForm is a top-level window that owns every control created inside it (directly or in
// its panels, group boxes, pictures and tab pages); the controls die with the form. Its
// modal show runs its own message loop, disables the other windows of the thread, maps
// Enter to the default button and Esc to the cancel button, and returns the modal result
// (closing by the title-bar button gives mrCancel). Controls are created through a
// container: `auto* bt = form.Add<TButton>(TBounds{8, 8, 75, 25}, L"ОК");`.
// Positions are pixels relative to the container's client area. All text is wide (UTF-16).
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win/Handles.h"

// Modal results as the framework numbers them.
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
             mrYes = 6, mrNo = 7 };

struct TBounds {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

// A font as the forms describe it: face, height in pixels (character height, as a negative
// LOGFONT height), style, colour. CLR_DEFAULT colour means the system's window-text colour.
struct TFontSpec {
    std::wstring Face = L"Tahoma";
    int Height = 11;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    COLORREF Color = CLR_DEFAULT;
};

// Shared GDI objects, created once per description and kept until FreeSharedGdiObjects
// (ShutdownWindowLayer calls it, when no window uses them any more).
HFONT GetFont(const TFontSpec& spec);
HBRUSH GetSolidBrush(COLORREF color);
void FreeSharedGdiObjects();

// Adds one size x size picture to an image list: `paint` draws it on a background of the
// `transparent` colour, which the list then leaves out. False when GDI refuses.
bool AddPaintedImage(HIMAGELIST images, int size, COLORREF transparent, const std::function<void(HDC)>& paint);

// Loads the common controls (list view, up-down, tab, tooltip) once.
void EnsureCommonControls();

class TForm;
class TContainer;

// Base of every control: one window, owned by its form.
class TControl {
public:
    virtual ~TControl();
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    HWND Handle() const { return FHandle; }
    TContainer* Parent() const { return FParent; }
    TForm* Form() const { return FForm; }
    int Id() const { return FId; }

    virtual void SetText(const std::wstring& text);
    std::wstring Text() const;
    virtual void SetBounds(const TBounds& bounds);
    TBounds Bounds() const;
    virtual void SetVisible(bool visible);
    bool Visible() const;
    virtual void SetEnabled(bool enabled);
    bool Enabled() const;
    virtual void SetFont(const TFontSpec& font);
    const TFontSpec& Font() const { return FFont; }
    // A hint shown as a tooltip while the mouse rests on the control.
    virtual void SetHint(const std::wstring& hint);
    void SetFocus();
    void Invalidate();

    // The control whose window this is (nullptr for foreign windows).
    static TControl* FromHandle(HWND window);

    // Called by the container for messages its children send to it.
    virtual bool OnCommand(WORD code) { (void)code; return false; }
    virtual bool OnNotify(NMHDR* header, LRESULT& result) { (void)header; (void)result; return false; }
    // WM_CTLCOLOR*: return a brush to use, or nullptr for the default handling.
    virtual HBRUSH OnCtlColor(HDC dc);
    virtual bool OnDrawItem(DRAWITEMSTRUCT* item) { (void)item; return false; }

protected:
    // Derived constructors create the window with CreateChild (or, for forms, themselves).
    TControl(TContainer* parent);
    void CreateChild(const wchar_t* className, DWORD style, DWORD exStyle, const TBounds& bounds,
                     const std::wstring& text);
    void Attach(HWND window);            // links window and object
    // Own window classes ("PxPanel", "PxLabel", ...) route messages here.
    virtual LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK StaticWndProc(HWND, UINT, WPARAM, LPARAM);
    static void RegisterClassOnce(const wchar_t* name, HCURSOR cursor, UINT classStyle = 0);
    // Standard controls that need their own messages: subclass and get them in SubclassProc.
    void Subclass();
    virtual LRESULT SubclassProc(UINT msg, WPARAM wp, LPARAM lp);
    LRESULT CallOriginal(UINT msg, WPARAM wp, LPARAM lp);

    HWND FHandle = nullptr;
    TContainer* FParent = nullptr;
    TForm* FForm = nullptr;
    int FId = 0;
    TFontSpec FFont;
    WNDPROC FOriginalProc = nullptr;
    bool FHasHint = false;
    // The form's window (and with it this control's) has been destroyed.
    virtual void WindowGone() { FHandle = nullptr; }
    friend class TForm;

private:
    static LRESULT CALLBACK StaticSubclassProc(HWND, UINT, WPARAM, LPARAM);
};

// A control that holds other controls and passes their notifications back to them.
class TContainer : public TControl {
public:
    // Creates a control of type T inside this container; the form owns it.
    template <class T, class... A>
    T* Add(A&&... args);

    // Background colour; CLR_DEFAULT is the system's button-face colour.
    void SetColor(COLORREF color);
    COLORREF Color() const;
    // Paints the container's background (colour, picture) into dc, whose origin is the
    // container's client origin. Labels use it to appear transparent.
    virtual void PaintBackground(HDC dc, const RECT& area);

protected:
    using TControl::TControl;
    // Routes WM_COMMAND, WM_NOTIFY, WM_CTLCOLOR* and WM_DRAWITEM to the child's object.
    bool Reflect(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
    COLORREF FColor = CLR_DEFAULT;
};

enum class TBevel { None, Raised, Lowered };

// A plain area with a background colour and an optional bevel.
class TPanel : public TContainer {
public:
    TPanel(TContainer* parent, const TBounds& bounds);
    void SetBevel(TBevel bevel);
    void PaintBackground(HDC dc, const RECT& area) override;
protected:
    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
private:
    TBevel FBevel = TBevel::None;
};

// A group box; its children are positioned inside its frame.
class TGroupBox : public TContainer {
public:
    TGroupBox(TContainer* parent, const TBounds& bounds, const std::wstring& caption);
protected:
    LRESULT SubclassProc(UINT msg, WPARAM wp, LPARAM lp) override;
};

// A picture: GDI drawing through a painter, a bitmap or an icon. It may hold labels.
class TPicture : public TContainer {
public:
    using TPainter = std::function<void(HDC dc, const RECT& client)>;
    TPicture(TContainer* parent, const TBounds& bounds);
    void SetPainter(TPainter painter);
    // The picture does not own the icon or bitmap unless told to.
    void SetIcon(HICON icon, bool owned, bool centered = true);
    void SetBitmap(HBITMAP bitmap, bool owned);
    void SetCursor(HCURSOR cursor) { FCursor = cursor; }
    void PaintBackground(HDC dc, const RECT& area) override;
    ~TPicture() override;
protected:
    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
private:
    TPainter FPainter;
    HICON FIcon = nullptr;
    TIconHandle FOwnedIcon;        // FIcon when the picture owns it
    bool FIconCentered = true;
    HBITMAP FBitmap = nullptr;
    TBitmapHandle FOwnedBitmap;    // FBitmap when the picture owns it
    HCURSOR FCursor = nullptr;
};

enum class TAlignment { Left, Center, Right };

// A text label drawn by itself: font colour, transparent over its container, optional word
// wrap, optional auto size (the default, as a label grows with its text). Its window text
// is the caption, so automation reads it with WM_GETTEXT.
class TLabel : public TControl {
public:
    TLabel(TContainer* parent, const TBounds& bounds, const std::wstring& caption);
    void SetText(const std::wstring& text) override;
    void SetFont(const TFontSpec& font) override;
    void SetTransparent(bool transparent);
    void SetColor(COLORREF background);       // when not transparent; CLR_DEFAULT = container's
    void SetAlignment(TAlignment alignment);
    void SetWordWrap(bool wrap);
    void SetAutoSize(bool autoSize);
    void SetBounds(const TBounds& bounds) override;
    void SetCursor(HCURSOR cursor) { FCursor = cursor; }
    std::function<void()> OnClick;
protected:
    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
private:
    void Paint(HDC dc);
    void AdjustSize();
    bool FTransparent = false, FWordWrap = false, FAutoSize = true;
    int FWrapWidth;   // a word-wrapped label keeps the width it was given
    COLORREF FBackground = CLR_DEFAULT;
    TAlignment FAlignment = TAlignment::Left;
    HCURSOR FCursor = nullptr;
};

// A push button. ModalResult, when set, ends the form's modal show after OnClick.
// A painter turns it into an owner-drawn button with a picture above the caption.
class TButton : public TControl {
public:
    TButton(TContainer* parent, const TBounds& bounds, const std::wstring& caption);
    void SetDefault(bool isDefault);          // Enter presses it
    void SetCancel(bool isCancel);            // Esc presses it
    void SetModalResult(int result) { FModalResult = result; }
    int ModalResult() const { return FModalResult; }
    // Picture above the caption, drawn by the painter into the given square.
    void SetGlyph(std::function<void(HDC dc, const RECT& area, bool enabled)> painter,
                  int glyphSize);
    void SetTabStop(bool tabStop);
    // Flat: no frame until pressed, glyph only (the caption is the hint).
    void SetFlat(bool flat) { FFlat = flat; Invalidate(); }
    void Click();                            // as if the user pressed it
    std::function<void()> OnClick;
    bool OnCommand(WORD code) override;
    bool OnDrawItem(DRAWITEMSTRUCT* item) override;
private:
    int FModalResult = mrNone;
    std::function<void(HDC, const RECT&, bool)> FGlyph;
    int FGlyphSize = 32;
    bool FFlat = false;
};

// A check box. Setting Checked from code fires OnClick too when the state changes, so
// dependent controls follow loaded values.
class TCheckBox : public TControl {
public:
    TCheckBox(TContainer* parent, const TBounds& bounds, const std::wstring& caption);
    bool Checked() const;
    void SetChecked(bool checked);
    std::function<void()> OnClick;
    bool OnCommand(WORD code) override;
};

// A drop-down list with selection only. ItemIndex -1 is no selection.
class TComboBox : public TControl {
public:
    TComboBox(TContainer* parent, const TBounds& bounds, int dropDownHeight = 200);
    void AddItem(const std::wstring& text);
    void SetItems(const std::vector<std::wstring>& items);
    int Count() const;
    int ItemIndex() const;
    // An index outside the list leaves no selection. Does not fire OnChange.
    void SetItemIndex(int index);
    std::wstring ItemText(int index) const;
    std::function<void()> OnChange;          // user's selection changed
    bool OnCommand(WORD code) override;
};

// An edit with an up-down control: integer value in [Min, Max], Increment per click.
// With typed entry off only the arrows change the value. The value read back is the
// typed number clamped to the range, or the last valid value when the text is no number.
class TSpinEdit : public TControl {
public:
    TSpinEdit(TContainer* parent, const TBounds& bounds, int minValue, int maxValue,
              int value, int increment = 1, bool editorEnabled = true);
    ~TSpinEdit() override;
    int Value() const;
    void SetValue(int value);                // clamped to the range
    int MinValue() const { return FMin; }
    int MaxValue() const { return FMax; }
    int Increment() const { return FIncrement; }
    bool EditorEnabled() const { return FEditorEnabled; }
    void SetMaxLength(int chars);
    HWND UpDownHandle() const { return FUpDown; }
    void WindowGone() override { FHandle = nullptr; FUpDown = nullptr; }
    void SetBounds(const TBounds& bounds) override;
    void SetVisible(bool visible) override;
    void SetEnabled(bool enabled) override;
    void SetHint(const std::wstring& hint) override;
    std::function<void()> OnChange;
    bool OnCommand(WORD code) override;
    bool OnNotify(NMHDR* header, LRESULT& result) override;
    HBRUSH OnCtlColor(HDC dc) override;
    void Step(int direction);                // +1 up, -1 down (arrow keys, wheel, buttons)
protected:
    LRESULT SubclassProc(UINT msg, WPARAM wp, LPARAM lp) override;
private:
    int Clamp(int v) const { return v < FMin ? FMin : (v > FMax ? FMax : v); }
    bool ParseText(int& value) const;
    void ShowValue();
    int FMin, FMax, FIncrement, FValue;
    bool FEditorEnabled;
    bool FSettingText = false;
    HWND FUpDown = nullptr;
};

// A horizontal or vertical etched line.
class TBevelLine : public TControl {
public:
    TBevelLine(TContainer* parent, const TBounds& bounds, bool vertical = false);
};

class TPageControl;

// One page of a page control. Its tab can be hidden; a hidden tab hides the page.
class TTabPage : public TContainer {
public:
    // parent must be a TPageControl; create pages with TPageControl::AddPage.
    TTabPage(TContainer* parent, const std::wstring& caption);
    const std::wstring& Caption() const { return FCaption; }
    bool TabVisible() const { return FTabVisible; }
    void SetTabVisible(bool visible);
    void SetImageIndex(int index);
    int ImageIndex() const { return FImageIndex; }
private:
    friend class TPageControl;
    TPageControl* FPages;
    std::wstring FCaption;
    bool FTabVisible = true;
    int FImageIndex = -1;
};

// Tabs over pages. Pages are added with AddPage and fill the display area.
class TPageControl : public TContainer {
public:
    TPageControl(TContainer* parent, const TBounds& bounds);
    TTabPage* AddPage(const std::wstring& caption);
    int PageCount() const { return static_cast<int>(FPages.size()); }
    TTabPage* Page(int index) const { return FPages.at(index); }
    TTabPage* ActivePage() const { return FActive; }
    void SetActivePage(TTabPage* page);      // must have a visible tab
    // Tab icons (16 x 16); the control does not own the list.
    void SetImageList(HIMAGELIST images);
    std::function<void()> OnChange;
    bool OnNotify(NMHDR* header, LRESULT& result) override;
    void SetBounds(const TBounds& bounds) override;
    void RebuildTabs();                      // after a tab's visibility changed
private:
    void ShowActive();
    RECT DisplayRect() const;
    std::vector<TTabPage*> FPages;
    std::vector<TTabPage*> FShown;           // pages with visible tabs, in tab order
    TTabPage* FActive = nullptr;
};

// A read-only grid of rows (ListView in report mode): whole-row selection always shown,
// grid lines, column titles. Cells come from a callback, so the grid shows the data the
// caller keeps; Refresh after a change.
class TGrid : public TControl {
public:
    using TCellText = std::function<std::wstring(int row, int column)>;
    TGrid(TContainer* parent, const TBounds& bounds, int rowHeight = 17);
    void AddColumn(const std::wstring& title, int width);
    int ColumnCount() const { return FColumns; }
    std::vector<int> ColumnWidths() const;
    void SetColumnWidths(const std::vector<int>& widths);
    void SetCellText(TCellText cellText) { FCellText = std::move(cellText); }
    void SetRowCount(int rows);              // redraws every row
    int RowCount() const { return FRows; }
    int Selected() const;                    // -1 when none
    void SetSelected(int row);               // selects and scrolls into view
    std::function<void(int row)> OnSelect;   // the user moved the selection
    std::function<void()> OnDblClick;
    bool OnNotify(NMHDR* header, LRESULT& result) override;
    ~TGrid() override;
protected:
    // A click below the last row keeps the current row selected, as a data grid does.
    LRESULT SubclassProc(UINT msg, WPARAM wp, LPARAM lp) override;
private:
    TCellText FCellText;
    int FColumns = 0, FRows = 0;
    TImageListHandle FRowHeightImages;
    std::wstring FCellBuffer;
    bool FSelecting = false;
};

// A strip of square image buttons with hints; each button's window text is its hint, so
// automation finds it by that text.
class TToolBar : public TPanel {
public:
    TToolBar(TContainer* parent, const TBounds& bounds, int buttonSize = 23);
    TButton* AddButton(const std::wstring& hint,
                       std::function<void(HDC dc, const RECT& area, bool enabled)> glyph);
private:
    int FButtonSize, FNext = 2;
};

enum class TFormBorder { Dialog, Sizeable, None };
enum class TFormPosition { Default, ScreenCenter, OwnerCenter };

// A top-level window built from code. The window class is named after the form's class
// (e.g. "TfrmSetting"), so automation finds a form by class and caption.
class TForm : public TContainer {
public:
    TForm(HWND owner, const std::wstring& caption, int clientWidth, int clientHeight,
          TFormBorder border = TFormBorder::Dialog, TFormPosition position = TFormPosition::ScreenCenter,
          const wchar_t* className = L"PxForm", UINT classStyle = 0);
    ~TForm() override;

    void SetCaption(const std::wstring& caption) { SetText(caption); }
    std::wstring Caption() const { return Text(); }
    HWND Owner() const { return FOwner; }
    void SetClientSize(int width, int height);
    void SetTopMost(bool topMost);
    // Applies the position rule now (the modal show does it before showing).
    void ApplyPosition();
    void SetPosition(TFormPosition position) { FPosition = position; }

    // Shows the form modally and returns the modal result when the loop ends.
    int ShowModal();
    bool Modal() const { return FModal; }
    void SetModalResult(int result);
    int ModalResult() const { return FModalResult; }
    // Shows without a modal loop (splash windows).
    void Show();
    void Hide();
    // Asks the form to close as the title-bar button does.
    void Close();

    void SetDefaultButton(TButton* button) { FDefault = button; }
    void SetCancelButton(TButton* button) { FCancel = button; }
    TButton* DefaultButton() const { return FDefault; }
    TButton* CancelButton() const { return FCancel; }

    // Called when the form is closed by its title-bar button, Alt+F4 or Close().
    // Return false to refuse. Modal forms then end with mrCancel.
    std::function<bool()> OnCloseQuery;
    // A form without a modal loop that was closed (after OnCloseQuery agreed).
    std::function<void()> OnClose;

    // Tooltip support for the controls' hints.
    void AddHint(HWND tool, const std::wstring& hint);
    // Owns a control created inside the form (used by TContainer::Add).
    void Own(std::unique_ptr<TControl> control);
    int NextId() { return FNextId++; }

protected:
    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

private:
    class TModalScope;
    bool PreTranslate(MSG& msg);
    // Enter or Esc pressed the button.
    void ClickFromKey(TButton& button);
    std::vector<HWND> DisableOtherWindows();
    HWND FOwner;
    TFormPosition FPosition;
    bool FModal = false;
    int FModalResult = mrNone;
    TButton* FDefault = nullptr;
    TButton* FCancel = nullptr;
    TWindowHandle FTooltip;
    HWND FLastFocus = nullptr;
    int FNextId = 100;
    std::vector<std::unique_ptr<TControl>> FControls;
};

template <class T, class... A>
T* TContainer::Add(A&&... args)
{
    auto control = std::make_unique<T>(this, std::forward<A>(args)...);
    T* result = control.get();
    FForm->Own(std::move(control));
    return result;
}

// Message box owned by a window, wide texts.
int ShowMessage(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags);

// Drawing helpers for pictures: vertical or horizontal two-colour gradient, and text.
void FillGradient(HDC dc, const RECT& area, COLORREF from, COLORREF to, bool vertical);
void DrawTextAt(HDC dc, const std::wstring& text, const RECT& area, const TFontSpec& font,
                UINT format = DT_LEFT | DT_TOP | DT_NOPREFIX);
