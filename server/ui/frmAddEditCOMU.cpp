// The port settings dialog's windows: header, COM number, model list and the seven model
// pages with their layout and set-up texts. Each field's label, hint, range and first value
// come from AddEditCOMModel's tables, as do the key orders, strict loading and the OK
// checks; values travel between the controls and TPortDialogValues.
#include "server/ui/frmAddEditCOMU.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include "server/drivers/FrameProtocol.h"   // THardwareType, the model codes
#include "server/ui/UiPictures.h"
#include "win/Handles.h"
#include "server/ui/frConfigU.h"

// Points at the dialog only while RunPortDialog shows it.
TfrmAddEditCOM* frmAddEditCOM = nullptr;

namespace {

using V = TPortDialogValues;

constexpr int ClientWidth = 640;
constexpr int HeaderHeight = 52;
constexpr int PagesTop = 128;
constexpr int PagesHeight = 300;
// 128 + 300 + 48 = 476: the pages end at 428, leaving 48 pixels for the bevel line and the
// buttons.
constexpr int ClientHeight = PagesTop + PagesHeight + 48;
// 616 pixels: the page control is 624 wide (ClientWidth - 16), less 8 for its border.
constexpr int PageWidth = ClientWidth - 16 - 8;   // inside the page control's border
constexpr int SpinWidth = 64;
// Rows of spin edits and lists are 27 pixels apart; check boxes take 24.
constexpr int RowHeight = 27;
constexpr COLORREF Navy = RGB(0, 0, 128);
constexpr COLORREF White = RGB(255, 255, 255);

const wchar_t* const FilterGroupCaption = L" Программная обработка нестабильности веса ";
const wchar_t* const FilterCaptionLine = L" Параметры для программного обнаружения нестабильности веса";
// The shared opening line of CASSetUp, FlintecSetUp and RiceLakeSetUp.
const wchar_t* const RS232Intro =
    L"Для работы прибора по интерфейсу RS-232 необходимо выставить следующие настройки:";

// How the indicator itself has to be set up, line by line (CR LF between lines).
const wchar_t* const WE2110SetUp =
    L"Для работы комплекса Tarvik с модулем весов WE2110 необходимо запрограммировать WE2110 "
    L"следующим образом (вход в меню - удержание клавиши Gross/Net в течение 2 секунд):\r\n"
    L"\r\n"
    L"1. Меню [SEriAL] => подменю [SEr1] => значение Auto.Lo\r\n"
    L"2. Меню [SEriAL] => подменю [AUt.OPt] => подменю [tYPE] => значение Auto.B";
// Built once at static initialisation from the shared opening line and the model's own settings.
const std::wstring CASSetUp = std::wstring(RS232Intro) +
    L"\r\n"
    L"\r\n"
    L"F32 - скорость обмена с компьютером через COM1 прибора: 4 (9600 бод)\r\n"
    L"F33 - режим обмена через COM1 прибора: 1 (непрерывная передача данных на компьютер)\r\n"
    L"F50 - частота выборки АЦП: 0 (10 измерений в секунду)";
const wchar_t* const MicrosimSetUp =
    L"Для работы комплекса Tarvik с прибором Микросим 0601-Б необходимо запрограммировать "
    L"прибор следующим образом:\r\n"
    L"\r\n"
    L"Pu 6 - 1 (автоматическая выдача в порт)\r\n"
    L"Pu C - 0 (чтобы не отключался автоматически)\r\n"
    L"\r\n"
    L"Прибор должен находиться в режиме отображения веса БРУТТО, режим отображения "
    L"зафиксированных показаний должен быть выключен.";
const std::wstring FlintecSetUp = std::wstring(RS232Intro) +
    L"\r\n"
    L"\r\n"
    L"[00-] Серийный интерфейс 1 (стандарт)\r\n"
    L"[000 Х] Data Format - 1=непрерывный режим\r\n"
    L"[001 Х] Baud rate - 3=9600\r\n"
    L"[002 Х] Handshake - 0=нет\r\n"
    L"[004 Х] Data length and parity - 0=8 bit, no parity";
const std::wstring RiceLakeSetUp = std::wstring(RS232Intro) +
    L"\r\n"
    L"\r\n"
    L"Baud rate = 9600\r\n"
    L"Data length and parity = 8 bit, no parity";

// Other fields keep TFontSpec's defaults; only bold and navy are set.
TFontSpec TitleFont()
{
    TFontSpec font;
    font.Bold = true;
    font.Color = Navy;
    return font;
}

TFontSpec SetUpFont()
{
    TFontSpec font;
    font.Color = Navy;
    return font;
}

// Height of a text wrapped to `width` in the given font.
int TextHeight(const std::wstring& text, const TFontSpec& font, int width)
{
    // Measures on a screen DC with the font selected; DT_CALCRECT only grows the rect's bottom to
    // the wrapped text's height and draws nothing, and DT_NOPREFIX counts an ampersand as a plain
    // character.
    TWindowDC dc(nullptr);
    TSelectGuard select(dc.Get(), GetFont(font));
    RECT area{0, 0, width, 0};
    DrawTextW(dc.Get(), text.c_str(), static_cast<int>(text.size()), &area,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    return area.bottom - area.top;
}

// Lays out "label : field" rows; the fields of one block share the column right of the
// widest label, so the block reads as a table.
class TRows {
public:
    // The block starts at (left, top); every added row moves the top down.
    TRows(TContainer* parent, int left, int top) : FParent(parent), FLeft(left), FTop(top) {}

    // A spin edit for a value of the model: its label, hint, entry, range and step are the
    // model table's, its first value that of a fresh dialog.
    TSpinEdit* Spin(int32_t V::*value)
    {
        // A member that is missing from the model table or has the wrong control kind throws while
        // the dialog is being built.
        const TModelControl& control = ControlOf(value, TControlKind::Spin);
        // V{}.*value reads the member from a default-constructed TPortDialogValues; a null hint
        // becomes an empty one.
        return Spin(control.Label, control.Min, control.Max, V{}.*value, control.Step, control.Typed,
                    control.Hint ? control.Hint : L"");
    }

    TSpinEdit* Spin(const std::wstring& label, int min, int max, int value, int step,
                    bool typed, const std::wstring& hint)
    {
        TLabel* caption = Label(label);
        // The field is put at x = 0 for now: Align moves it to the block's column, so each block
        // is finished with Align.
        auto* spin = FParent->Add<TSpinEdit>(TBounds{0, FTop, SpinWidth, 21}, min, max, value, step, typed);
        if (!hint.empty())
            spin->SetHint(hint);
        FFields.push_back({caption, spin});
        FTop += RowHeight;
        return spin;
    }

    // A list of the model: label and entries from the model table, first entry that of a
    // fresh dialog.
    TComboBox* List(int32_t V::*value, int width)
    {
        const TModelControl& control = ControlOf(value, TControlKind::List);
        // The table's entries are copied into a vector for SetItems.
        return List(control.Label, std::vector<std::wstring>(control.Items.begin(), control.Items.end()), V{}.*value,
                    width);
    }

    TComboBox* List(const std::wstring& label, const std::vector<std::wstring>& items, int index,
                    int width)
    {
        TLabel* caption = Label(label);
        auto* list = FParent->Add<TComboBox>(TBounds{0, FTop, width, 21});
        list->SetItems(items);
        list->SetItemIndex(index);
        FFields.push_back({caption, list});
        FTop += RowHeight;
        return list;
    }

    // A check box of the model, captioned from the model table.
    TCheckBox* Check(bool V::*flag, int width)
    {
        // Check boxes stay at the block's left and are not collected in FFields, so Align never
        // moves them.
        const TModelControl* control = FindControl(flag);
        if (!control)
            throw std::logic_error("a check box without a model control");
        auto* box = FParent->Add<TCheckBox>(TBounds{FLeft, FTop, width, 19}, control->Label);
        box->SetChecked(V{}.*flag);
        FTop += 24;
        return box;
    }

    void Skip(int pixels) { FTop += pixels; }
    int Top() const { return FTop; }

    // Moves every field of the block to the common column.
    void Align()
    {
        // The column is the widest caption's right edge plus 8: captions ending at 170 and 212 put
        // every field at 220.
        int column = 0;
        for (auto& row : FFields) {
            TBounds b = row.Caption->Bounds();
            column = std::max(column, b.Left + b.Width + 8);
        }
        for (auto& row : FFields) {
            TBounds b = row.Field->Bounds();
            b.Left = column;
            row.Field->SetBounds(b);
        }
        // Clearing lets the next rows form a new block aligned on its own column.
        FFields.clear();
    }

private:
    static const TModelControl& ControlOf(int32_t V::*value, TControlKind kind)
    {
        const TModelControl* control = FindControl(value);
        if (!control || control->Kind != kind)
            throw std::logic_error("a field without its model control");
        return *control;
    }

    TLabel* Label(const std::wstring& text)
    {
        // Labels start 3 pixels below the row top, inside the 21-pixel height of their field.
        auto* label = FParent->Add<TLabel>(TBounds{FLeft, FTop + 3, 0, 0}, text);
        label->SetTransparent(true);
        return label;
    }

    struct TRow {
        TLabel* Caption;
        TControl* Field;
    };
    TContainer* FParent;
    int FLeft, FTop;
    std::vector<TRow> FFields;
};

// The white area at the top of a page: the bold navy title and, for most models, the
// set-up text. Returns the area; its height fits the texts plus `extra` pixels.
TPanel* PageHeader(TTabPage* page, const std::wstring& title, const std::wstring& setUp, int extra,
                   int& textBottom)
{
    // Text is 12 pixels in from each side of the 616-pixel page: 592 wide.
    const int textWidth = PageWidth - 24;
    // Height: 10 above the title, then 8 and the set-up text when there is one; textBottom adds 6
    // and the area another extra + 4. A 15-pixel title alone gives 25, textBottom 31 and an area
    // 35 high.
    int height = 10 + TextHeight(title, TitleFont(), textWidth);
    if (!setUp.empty())
        height += 8 + TextHeight(setUp, SetUpFont(), textWidth);
    textBottom = height + 6;
    auto* area = page->Add<TPanel>(TBounds{0, 0, PageWidth, textBottom + extra + 4});
    area->SetColor(White);
    area->SetBevel(TBevel::Lowered);
    auto* caption = area->Add<TLabel>(TBounds{12, 8, textWidth, 0}, title);
    caption->SetFont(TitleFont());
    caption->SetTransparent(true);
    if (!setUp.empty()) {
        // Same offset as in the height above, so the set-up text starts 8 pixels under the title.
        int top = 10 + TextHeight(title, TitleFont(), textWidth) + 8;
        auto* text = area->Add<TLabel>(TBounds{12, top, textWidth, height - top}, setUp);
        text->SetAutoSize(false);
        text->SetWordWrap(true);
        text->SetBounds(TBounds{12, top, textWidth, height - top});   // undo the one-line auto size
        text->SetFont(SetUpFont());
        text->SetTransparent(true);
    }
    return area;
}

// Centres `window` over `over`, kept inside the work area of the screen.
void CenterOver(HWND window, HWND over)
{
    // Rects are in screen coordinates; the work area excludes the task bar.
    RECT w, o, area;
    GetWindowRect(window, &w);
    GetWindowRect(over, &o);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const int width = w.right - w.left, height = w.bottom - w.top;
    int x = o.left + ((o.right - o.left) - width) / 2;
    int y = o.top + ((o.bottom - o.top) - height) / 2;
    // Clamped at right and bottom first, then at left and top, so a dialog larger than the work
    // area keeps its left and top edges visible. Work area 0 to 1920, dialog 646 wide over a
    // window at 1700 to 2100: 1577, clamped to 1274.
    x = std::max(static_cast<int>(area.left), std::min(x, static_cast<int>(area.right) - width));
    y = std::max(static_cast<int>(area.top), std::min(y, static_cast<int>(area.bottom) - height));
    // SWP_NOSIZE and SWP_NOZORDER make the size and order arguments ignored; only the position
    // changes.
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int Bottom(const TControl* control)
{
    TBounds b = control->Bounds();
    return b.Top + b.Height;
}

// The rows of a page under its white header (a header with no fields of its own).
TRows RowsUnderHeader(TTabPage* page, const std::wstring& title, const std::wstring& setUp)
{
    int textBottom = 0;
    // No extra height: the header holds only text, and the rows start 10 pixels below it.
    const TPanel* area = PageHeader(page, title, setUp, 0, textBottom);
    return TRows(page, 12, Bottom(area) + 10);
}

// The software motion filter of the BU-4263-M and Tenzo pages: the switch, a caption line
// and the two parameters, which stay disabled until the switch is turned on.
struct TFilterGroup {
    TCheckBox* Motion;
    TSpinEdit* ArrayCount;
    TSpinEdit* Difference;
};

TFilterGroup AddFilterGroup(TTabPage* page, int top, bool V::*motion, int32_t V::*arrayCount,
                            int32_t V::*difference)
{
    // The group is 128 high; its rows start 10 in and 20 down, below the group's caption.
    auto* group = page->Add<TGroupBox>(TBounds{8, top, PageWidth - 16, 128}, FilterGroupCaption);
    TRows filter(group, 10, 20);
    TFilterGroup controls{};
    controls.Motion = filter.Check(motion, PageWidth - 40);
    // The caption line sits right below the check box (top 44), and the spins start 24 pixels
    // further down.
    auto* line = group->Add<TPanel>(TBounds{10, filter.Top(), PageWidth - 40, 18});
    line->SetBevel(TBevel::Lowered);
    line->Add<TLabel>(TBounds{2, 2, 0, 0}, FilterCaptionLine)->SetTransparent(true);
    filter.Skip(24);
    controls.ArrayCount = filter.Spin(arrayCount);
    controls.Difference = filter.Spin(difference);
    // Align moves only the two spins; the check box and the line keep the left edge.
    filter.Align();
    // Disabled at first; the check box's click handler enables them, and Values reads this enabled
    // state as the filter flag.
    controls.ArrayCount->SetEnabled(false);
    controls.Difference->SetEnabled(false);
    return controls;
}

} // namespace

// ---- Creation

TfrmAddEditCOM::TfrmAddEditCOM(HWND owner)
    : TForm(owner ? GetAncestor(owner, GA_ROOT) : nullptr, L"Настройка оборудования", ClientWidth,
            ClientHeight, TFormBorder::Dialog, TFormPosition::OwnerCenter, L"TfrmAddEditCOM")
{
    CreateHeader();
    CreateCommonControls();
    CreatePages();
    CreateButtons();
    // FormCreate: an empty settings list and no page until a model is chosen.
    FConfig.Clear();
    ShowModelPage(-1);
}

TfrmAddEditCOM::~TfrmAddEditCOM() = default;

void TfrmAddEditCOM::CreateHeader()
{
    auto* header = Add<TPanel>(TBounds{0, 0, ClientWidth, HeaderHeight});
    header->SetColor(White);
    auto* icon = header->Add<TPicture>(TBounds{10, 8, 36, 36});
    bool owned = false;
    HICON programIcon = LoadProgramIcon(owned);
    icon->SetIcon(programIcon, owned);
    auto* title = header->Add<TLabel>(TBounds{58, 18, 0, 0}, L"Настройка оборудования подключенного к COM-порту");
    TFontSpec bold;
    bold.Bold = true;
    title->SetFont(bold);
    title->SetTransparent(true);
    Add<TBevelLine>(TBounds{0, HeaderHeight, ClientWidth, 2});
}

void TfrmAddEditCOM::CreateCommonControls()
{
    TRows rows(this, 12, HeaderHeight + 12);
    seCOM = rows.Spin(L"Номер СОМ-порта :", MinCOM, MaxCOM, 1, 1, true, L"Диапазон 1 ... 255");
    std::vector<std::wstring> models;
    // The list follows ModelNames' order, so a list index is a model code and, as CreatePages adds
    // the tabs in the same order, a page index.
    for (const TModelNames& names : ModelNames)
        models.push_back(names.ListText);
    cbHardwareType = rows.List(L"Тип оборудования на СОМ-порте :", models, -1, 300);
    rows.Align();
    cbHardwareType->OnChange = [this] { cbHardwareTypeChange(); };
    Add<TBevelLine>(TBounds{8, PagesTop - 8, ClientWidth - 16, 2});
}

// Created after the pages, so that Tab reaches them last.
void TfrmAddEditCOM::CreateButtons()
{
    // The bevel line is 42 above the bottom; the 80 x 25 buttons end 8 pixels from the right edge,
    // with 8 between them.
    Add<TBevelLine>(TBounds{0, ClientHeight - 42, ClientWidth, 2});
    // OK closes only through btOkClick, which sets the result after its checks; Cancel closes with
    // mrCancel through its modal result.
    btOk = Add<TButton>(TBounds{ClientWidth - 176, ClientHeight - 33, 80, 25}, L"ОК");
    btOk->SetDefault(true);
    btOk->OnClick = [this] { btOkClick(); };
    btCancel = Add<TButton>(TBounds{ClientWidth - 88, ClientHeight - 33, 80, 25}, L"Отмена");
    btCancel->SetCancel(true);
    btCancel->SetModalResult(mrCancel);
    SetDefaultButton(btOk);
    SetCancelButton(btCancel);
}

void TfrmAddEditCOM::CreatePages()
{
    tsModule = Add<TPageControl>(TBounds{8, PagesTop, ClientWidth - 16, PagesHeight});
    // Page pointers in ModelNames order: the tab at position model gets ModelNames[model].TabText.
    TTabPage** pages[ModelCount] = {&tsBU4263MX, &tsWE2110, &tsCAS, &tsMicrosim0601,
                                    &tsTenzoBU4263, &tsFlintecFT, &tsRiceLake};
    for (int model = 0; model < ModelCount; ++model)
        *pages[model] = tsModule->AddPage(ModelNames[model].TabText);
    CreateBU4263MxPage();
    CreateWE2110Page();
    CreateCASPage();
    CreateMicrosimPage();
    CreateTenzoPage();
    CreateFlintecPage();
    CreateRiceLakePage();
}

void TfrmAddEditCOM::CreateBU4263MxPage()
{
    // Empty set-up text: the white header holds the title only.
    TRows rows = RowsUnderHeader(tsBU4263MX, ModelNames[htBU4263Mx].PageTitle, L"");
    seBU4263MxTimeOut = rows.Spin(&V::BU4263MxTimeOut);
    seBU4263MxIntervalWeigh = rows.Spin(&V::BU4263MxIntervalWeigh);
    seBU4263MxFloat = rows.Spin(&V::BU4263MxFloat);
    rows.Align();

    // rows.Top() is already past the last row, so the group starts 2 pixels under it.
    const TFilterGroup filter = AddFilterGroup(tsBU4263MX, rows.Top() + 2, &V::BU4263MxMotion,
                                               &V::BU4263MxArrayCount, &V::BU4263MxDifference);
    cbBU4263MxMotion = filter.Motion;
    seBU4263MxArrayCount = filter.ArrayCount;
    seBU4263MxDifference = filter.Difference;
    cbBU4263MxMotion->OnClick = [this] { cbBU4263MxMotionClick(); };

    // Bind records which member each control carries; Values and SetValues move only bound
    // controls.
    Bind(&V::BU4263MxTimeOut, seBU4263MxTimeOut);
    Bind(&V::BU4263MxIntervalWeigh, seBU4263MxIntervalWeigh);
    Bind(&V::BU4263MxFloat, seBU4263MxFloat);
    Bind(&V::BU4263MxMotion, cbBU4263MxMotion);
    Bind(&V::BU4263MxArrayCount, seBU4263MxArrayCount);
    Bind(&V::BU4263MxDifference, seBU4263MxDifference);
}

void TfrmAddEditCOM::CreateWE2110Page()
{
    int textBottom = 0;
    // The three character fields sit in the white set-up area under the text.
    TPanel* area = PageHeader(tsWE2110, ModelNames[htWE2110].PageTitle, WE2110SetUp, 3 * RowHeight, textBottom);
    TRows chars(area, 12, textBottom);
    seWE2110StChr = chars.Spin(&V::WE2110StChr);
    seWE2110EndCh1 = chars.Spin(&V::WE2110EndCh1);
    seWE2110EndCh2 = chars.Spin(&V::WE2110EndCh2);
    chars.Align();

    TRows rows(tsWE2110, 12, Bottom(area) + 10);
    seWE2110TimeOut = rows.Spin(&V::WE2110TimeOut);
    rows.Align();
    // Added after Align, so the check box stays at the left under the time-out row.
    cbWE2110Motion = rows.Check(&V::WE2110Motion, PageWidth - 24);
    // Entry is limited to three characters in these four spins.
    for (TSpinEdit* spin : {seWE2110StChr, seWE2110EndCh1, seWE2110EndCh2, seWE2110TimeOut})
        spin->SetMaxLength(3);

    Bind(&V::WE2110StChr, seWE2110StChr);
    Bind(&V::WE2110EndCh1, seWE2110EndCh1);
    Bind(&V::WE2110EndCh2, seWE2110EndCh2);
    Bind(&V::WE2110TimeOut, seWE2110TimeOut);
    Bind(&V::WE2110Motion, cbWE2110Motion);
}

void TfrmAddEditCOM::CreateCASPage()
{
    TRows rows = RowsUnderHeader(tsCAS, ModelNames[htCasCI].PageTitle, CASSetUp);
    seCASTimeOut = rows.Spin(&V::CASTimeOut);
    rows.Align();
    cbCASMotion = rows.Check(&V::CASMotion, PageWidth - 24);
    Bind(&V::CASTimeOut, seCASTimeOut);
    Bind(&V::CASMotion, cbCASMotion);
}

void TfrmAddEditCOM::CreateMicrosimPage()
{
    TRows rows = RowsUnderHeader(tsMicrosim0601, ModelNames[htMicrosim].PageTitle, MicrosimSetUp);
    cbMicrosimBaudRate = rows.List(&V::MicrosimBaudRate, 90);
    seMicrosimTimeOut = rows.Spin(&V::MicrosimTimeOut);
    rows.Align();
    cbMicrosimMotion = rows.Check(&V::MicrosimMotion, PageWidth - 24);
    cbMicrosimBaudRate->OnChange = [this] { cbMicrosimBaudRateChange(); };
    Bind(&V::MicrosimBaudRate, cbMicrosimBaudRate);
    Bind(&V::MicrosimTimeOut, seMicrosimTimeOut);
    Bind(&V::MicrosimMotion, cbMicrosimMotion);
}

void TfrmAddEditCOM::CreateTenzoPage()
{
    TRows rows = RowsUnderHeader(tsTenzoBU4263, ModelNames[htTenzo].PageTitle, L"");
    seTenzoTimeOut = rows.Spin(&V::TenzoTimeOut);
    seTenzoFloat = rows.Spin(&V::TenzoFloat);
    rows.Align();

    const TFilterGroup filter = AddFilterGroup(tsTenzoBU4263, rows.Top() + 2, &V::TenzoMotion, &V::TenzoArrayCount,
                                               &V::TenzoDifference);
    cbTenzoMotion = filter.Motion;
    seTenzoArrayCount = filter.ArrayCount;
    seTenzoDifference = filter.Difference;
    cbTenzoMotion->OnClick = [this] { cbTenzoMotionClick(); };

    Bind(&V::TenzoTimeOut, seTenzoTimeOut);
    Bind(&V::TenzoFloat, seTenzoFloat);
    Bind(&V::TenzoMotion, cbTenzoMotion);
    Bind(&V::TenzoArrayCount, seTenzoArrayCount);
    Bind(&V::TenzoDifference, seTenzoDifference);
}

void TfrmAddEditCOM::CreateFlintecPage()
{
    TRows rows = RowsUnderHeader(tsFlintecFT, ModelNames[htFlintec].PageTitle, FlintecSetUp);
    seFlintecTimeOut = rows.Spin(&V::FlintecTimeOut);
    rows.Align();
    cbFlintecMotion = rows.Check(&V::FlintecMotion, PageWidth - 24);
    // A second Align gives the list, added after the check box, a column of its own.
    cbFlintecED = rows.List(&V::FlintecED, 110);
    rows.Align();
    cbFlintecED->OnChange = [this] { cbFlintecEDChange(); };
    Bind(&V::FlintecTimeOut, seFlintecTimeOut);
    Bind(&V::FlintecMotion, cbFlintecMotion);
    Bind(&V::FlintecED, cbFlintecED);
}

void TfrmAddEditCOM::CreateRiceLakePage()
{
    TRows rows = RowsUnderHeader(tsRiceLake, ModelNames[htRiceLake].PageTitle, RiceLakeSetUp);
    seRiceLakeTimeOut = rows.Spin(&V::RiceLakeTimeOut);
    rows.Align();
    cbRiceLakeMotion = rows.Check(&V::RiceLakeMotion, PageWidth - 24);
    Bind(&V::RiceLakeTimeOut, seRiceLakeTimeOut);
    Bind(&V::RiceLakeMotion, cbRiceLakeMotion);
}

// Exactly one of Spin and List is set; Values picks by which one is non-null.
void TfrmAddEditCOM::Bind(int32_t V::*member, TSpinEdit* spin) { FNumbers.push_back({member, spin, nullptr}); }
void TfrmAddEditCOM::Bind(int32_t V::*member, TComboBox* list) { FNumbers.push_back({member, nullptr, list}); }
void TfrmAddEditCOM::Bind(bool V::*member, TCheckBox* box) { FFlags.push_back({member, box}); }

// ---- Values

TPortDialogValues TfrmAddEditCOM::Values() const
{
    // Starts from defaults; members with no bound control keep them.
    V values;
    values.COM = seCOM->Value();
    values.HardwareType = cbHardwareType->ItemIndex();
    for (const auto& b : FNumbers)
        values.*b.Member = b.Spin ? b.Spin->Value() : b.List->ItemIndex();
    for (const auto& b : FFlags)
        values.*b.Member = b.Box->Checked();
    // The filter flags follow the enabled state of the array-count spins, which the motion check
    // boxes' handlers set.
    values.BU4263MxFilterEnabled = seBU4263MxArrayCount->Enabled();
    values.TenzoFilterEnabled = seTenzoArrayCount->Enabled();
    return values;
}

void TfrmAddEditCOM::SetValues(const TPortDialogValues& values)
{
    seCOM->SetValue(values.COM);
    cbHardwareType->SetItemIndex(values.HardwareType);
    for (const auto& b : FNumbers) {
        if (b.Spin)
            b.Spin->SetValue(values.*b.Member);
        else
            b.List->SetItemIndex(values.*b.Member);
    }
    // Setting a box fires its click handler, which enables the filter fields.
    for (const auto& b : FFlags)
        b.Box->SetChecked(values.*b.Member);
}

// ---- Operations

void TfrmAddEditCOM::ShowModelPage(int32_t model)
{
    // Only the tab at index model stays visible; -1 or a code past the last page hides them all.
    // Model 2 shows only the third page, tsCAS.
    for (int i = 0; i < tsModule->PageCount(); ++i)
        tsModule->Page(i)->SetTabVisible(i == model);
    tsModule->RebuildTabs();
    if (model >= 0 && model < tsModule->PageCount())
        tsModule->SetActivePage(tsModule->Page(model));
}

// The :: prefix calls the free function of the same name, not this member.
void TfrmAddEditCOM::ControlsToConfig() { FConfig = ::ControlsToConfig(Values()); }

void TfrmAddEditCOM::ConfigToControls()
{
    // The page is chosen from the type already in the list; LoadFromRecord sets it first.
    ShowModelPage(cbHardwareType->ItemIndex());
    // The current control values are the base, so members that ::ConfigToControls leaves alone
    // keep what the controls show.
    V values = Values();
    ::ConfigToControls(FConfig, values);
    SetValues(values);
}

void TfrmAddEditCOM::LoadFromRecord()
{
    // Reads the settings frame's current record; frConfig must exist, as RunPortDialog checks.
    const TPortRecord record = frConfig->CurrentRecord();
    FConfig.SetText(record.Config);
    seCOM->SetValue(record.COM);
    cbHardwareType->SetItemIndex(record.HardwareType);   // a code outside the list: no selection
    ConfigToControls();
}

void TfrmAddEditCOM::SaveToRecord()
{
    // Controls go to FConfig first, so its text is current when copied into the record.
    ControlsToConfig();
    TPortRecord record;
    record.Config = FConfig.Text();
    record.COM = seCOM->Value();
    record.HardwareType = cbHardwareType->ItemIndex();
    // The record replaces the frame's current one; in add mode btOkClick has appended an empty
    // record first.
    frConfig->SetCurrentRecord(record);
}

// ---- Event handlers

void TfrmAddEditCOM::btOkClick()
{
    const V values = Values();
    // Editing passes the edited row so the duplicate check skips it; adding passes -1 and compares
    // against every record.
    const int editIndex = FEditMode == 1 ? frConfig->CurrentIndex() : -1;
    switch (CheckOk(values, frConfig->Records(), editIndex)) {
    case TOkCheck::NoModel:
        cbHardwareType->SetFocus();
        ShowMessage(Handle(), L"Не введен тип оборудования.", Caption(), MB_OK | MB_ICONERROR);
        return;
    case TOkCheck::DuplicateCOM:
        // Focus first: the form gives the focus back to the control that had it when the box
        // took over, and that activation may come after the box has returned.
        seCOM->SetFocus();
        ShowMessage(Handle(), L"Такой COM-порт уже существует в базе данных.", Caption(), MB_OK | MB_ICONERROR);
        return;
    case TOkCheck::Accept:
        break;
    }
    if (FEditMode == 0)
        frConfig->AppendRecord();   // the new last record becomes the current one
    SaveToRecord();
    // mrOk closes the modal dialog only after the record is stored.
    SetModalResult(mrOk);
}

void TfrmAddEditCOM::cbHardwareTypeChange() { ShowModelPage(cbHardwareType->ItemIndex()); }

void TfrmAddEditCOM::cbBU4263MxMotionClick()
{
    const bool on = cbBU4263MxMotion->Checked();
    seBU4263MxArrayCount->SetEnabled(on);
    seBU4263MxDifference->SetEnabled(on);
}

void TfrmAddEditCOM::cbTenzoMotionClick()
{
    const bool on = cbTenzoMotion->Checked();
    seTenzoArrayCount->SetEnabled(on);
    seTenzoDifference->SetEnabled(on);
}

void TfrmAddEditCOM::cbMicrosimBaudRateChange()
{
    // An empty selection is reset to the entry of a fresh dialog; the Flintec list below does the
    // same.
    if (cbMicrosimBaudRate->ItemIndex() < 0)
        cbMicrosimBaudRate->SetItemIndex(V{}.MicrosimBaudRate);   // "9600"
}

void TfrmAddEditCOM::cbFlintecEDChange()
{
    if (cbFlintecED->ItemIndex() < 0)
        cbFlintecED->SetItemIndex(V{}.FlintecED);   // "килограммах"
}

// ---- Entry from the settings frame

void RunPortDialog(HWND owner, const std::wstring& caption, int editMode, HWND mainWindow)
{
    if (!frConfig || (editMode == 1 && frConfig->CurrentIndex() < 0))
        return;   // editing needs a current record
    // The unique_ptr deletes the dialog when the function returns, whatever the way out.
    auto dialog = std::make_unique<TfrmAddEditCOM>(owner);
    frmAddEditCOM = dialog.get();
    // Cleared however the showing ends, so that nothing keeps a freed dialog.
    struct TClear {
        // Declared after the dialog, so it is destroyed first and frmAddEditCOM is null before the
        // dialog is deleted.
        ~TClear() { frmAddEditCOM = nullptr; }
    } clear;
    dialog->SetCaption(caption);
    // 0 adds, 1 edits; btOkClick reads it for the append and the duplicate check.
    dialog->FEditMode = static_cast<uint8_t>(editMode);
    if (editMode == 1)
        dialog->LoadFromRecord();
    // Centred over the main window; without one, over the settings dialog.
    if (mainWindow && IsWindow(mainWindow) && !IsIconic(mainWindow)) {
        // Drops the OwnerCenter position chosen in the constructor before centring by hand;
        // without a usable main window it stays, and the dialog centres over its owner.
        dialog->SetPosition(TFormPosition::Default);
        CenterOver(dialog->Handle(), mainWindow);
    }
    // Modal: returns when the dialog closes; the result reaches the table through btOkClick, not
    // through a return value.
    dialog->ShowModal();
}
