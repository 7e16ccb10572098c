// The form toolkit under Wine: the modal loop's keys and results, owner disabling, the
// controls' values as the dialogs rely on them, window placement in the INI file, and the
// error box of a failing timer handler.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "tests/win/common/UiDriver.h"
#include "win/Forms.h"
#include "win/Placement.h"
#include "win/WinApp.h"
#include "win/WinTimer.h"

using namespace uitest;

namespace {

// A 300 x 200 dialog that the scripts find by its window class "TTestDialog" and its caption. Ok
// is the default button and gives mrOk, and Cancel is the cancel button and gives mrCancel. Other
// has no modal result, so pressing it only raises OtherClicks and leaves ShowModal running. That
// lets a test tell Enter on a focused button apart from Enter on the default one.
struct TTestDialog : TForm {
    TTestDialog() : TForm(nullptr, L"Проба", 300, 200, TFormBorder::Dialog, TFormPosition::ScreenCenter, L"TTestDialog")
    {
        // The arguments are read as minimum 0, maximum 600 and value 5, the same order the
        // SpinEdit test checks. This edit is the focus target the tests send Enter and Esc to, so
        // the keys arrive from an ordinary control and not from a button.
        Edit = Add<TSpinEdit>(TBounds{10, 10, 80, 21}, 0, 600, 5);
        Ok = Add<TButton>(TBounds{120, 160, 75, 25}, L"ОК");
        Ok->SetDefault(true);
        Ok->SetModalResult(mrOk);
        Cancel = Add<TButton>(TBounds{210, 160, 75, 25}, L"Отмена");
        Cancel->SetCancel(true);
        Cancel->SetModalResult(mrCancel);
        Other = Add<TButton>(TBounds{10, 160, 75, 25}, L"Другая");
        // The lambda captures this, so the counter it raises belongs to this dialog object. The
        // dialog must outlive every click on Other.
        Other->OnClick = [this] { ++OtherClicks; };
    }
    TSpinEdit* Edit;
    TButton* Ok;
    TButton* Cancel;
    TButton* Other;
    int OtherClicks = 0;
};

// A placement file of this test process in the temporary folder, not there yet.
std::wstring FreshTempIni(const wchar_t* name)
{
    // MAX_PATH characters are enough for the folder path that GetTempPathW returns. That path ends
    // with a backslash, so the file name is appended without adding one.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id in the name keeps test processes that run at the same time on separate files.
    // For example, process 1234 and the name "placement" give "px-ui-placement-1234.ini".
    std::wstring ini = std::wstring(temp) + L"px-ui-" + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L".ini";
    // The delete removes any file left by an earlier run, so a test can't pass on old values. When
    // there is no file the call simply fails, and its result is ignored.
    DeleteFileW(ini.c_str());
    return ini;
}

}  // namespace

TEST(ModalForm, EnterEscAndCloseGiveTheirResults)
{
    // Each case carries a name for the failure output, an action that gets the found form window
    // and the dialog, and the modal result that action must produce.
    struct Case { const char* name; std::function<void(HWND form, TTestDialog& d)> act; int result; };
    // The five ways are Enter and Esc typed into the spin edit, the title bar's close command, an
    // IDOK command as automation would post it, and a BM_CLICK sent synchronously from the
    // script's side.
    const Case cases[] = {
        {"Enter in an edit presses the default button", [](HWND, TTestDialog& d) { Key(d.Edit->Handle(), VK_RETURN); }, mrOk},
        {"Esc presses the cancel button", [](HWND, TTestDialog& d) { Key(d.Edit->Handle(), VK_ESCAPE); }, mrCancel},
        {"title-bar close", [](HWND f, TTestDialog&) { PostMessageW(f, WM_SYSCOMMAND, SC_CLOSE, 0); }, mrCancel},
        {"IDOK from automation", [](HWND f, TTestDialog&) { PostMessageW(f, WM_COMMAND, IDOK, 0); }, mrOk},
        {"a click sent from another thread", [](HWND, TTestDialog& d) { SendMessageW(d.Ok->Handle(), BM_CLICK, 0, 0); }, mrOk},
    };
    for (const Case& c : cases) {
        // Each case gets a new dialog, so a modal state that one case ended can't carry over into
        // the next.
        TTestDialog dialog;
        // The first lambda drives the dialog while the second one's ShowModal runs, and
        // WhileModal's result is what the second lambda returns.
        int result = WhileModal([&] {
            HWND form = WaitWindow(L"TTestDialog", L"Проба");
            ASSERT_NE(form, nullptr);
            c.act(form, dialog);
        }, [&] { return dialog.ShowModal(); });
        EXPECT_EQ(result, c.result) << c.name;
        // The dialog must also be hidden after ShowModal returns; having produced a result is not
        // enough.
        EXPECT_FALSE(IsWindowVisible(dialog.Handle())) << c.name;
    }
}

TEST(ModalForm, EnterOnAFocusedButtonPressesThatButton)
{
    TTestDialog dialog;
    int result = WhileModal([&] {
        HWND form = WaitWindow(L"TTestDialog", L"Проба");
        ASSERT_NE(form, nullptr);
        Key(dialog.Other->Handle(), VK_RETURN);
        // The close is posted only after polling for the click, so WM_CLOSE can't end the loop
        // before Enter on Other has been handled.
        Poll(1000, [&] { return dialog.OtherClicks != 0; });
        PostMessageW(form, WM_CLOSE, 0, 0);
    }, [&] { return dialog.ShowModal(); });
    EXPECT_EQ(dialog.OtherClicks, 1);
    // mrCancel comes from the WM_CLOSE. So Enter on Other ran Other's handler and did not also
    // press the default OK, which would have given mrOk.
    EXPECT_EQ(result, mrCancel);
}

TEST(ModalForm, AFailingHandlerIsShownWithTheProgramTitleAndTheDialogStaysOpen)
{
    // The title set on this application object is the caption the error box must carry, as checked
    // further down.
    TApplication app(GetModuleHandleW(nullptr));
    app.SetTitle(L"Программа-проба");
    struct Case { const char* name; std::function<void()> fail; std::wstring text; };
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("Не удалось записать файл"); },
         L"Не удалось записать файл"},
        {"anything else", [] { throw 42; }, L"Неизвестная ошибка."},
    };
    for (const Case& c : cases) {
        TTestDialog dialog;
        // Other has no modal result, so once the error is shown nothing should end the dialog.
        // That is what stayedOpen checks.
        dialog.Other->OnClick = c.fail;
        HWND box = nullptr;
        std::wstring caption, text;
        HICON icon = nullptr;
        bool stayedOpen = false;
        int result = WhileModal([&] {
            HWND form = WaitWindow(L"TTestDialog", L"Проба");
            Click(dialog.Other->Handle());
            // "#32770" is the system's dialog window class, which message boxes use; the null
            // caption accepts any box.
            box = WaitWindow(L"#32770", nullptr);
            if (box) {
                caption = Text(box);
                text = BoxText(box);
                icon = BoxIcon(box);
                Answer(box, IDOK);
                WaitGone(box);
                // Visibility is read after the box is gone but before the WM_CLOSE below. So it
                // tells whether the error itself ended the dialog.
                stayedOpen = IsWindowVisible(form) != FALSE;
            }
            // The close is posted even when no box appeared, so ShowModal returns and the ASSERT
            // after the loop can report the failure.
            PostMessageW(form, WM_CLOSE, 0, 0);
        }, [&] { return dialog.ShowModal(); });
        ASSERT_NE(box, nullptr) << c.name;
        EXPECT_EQ(caption, L"Программа-проба") << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        // LoadIconW with a null instance returns the shared system icon, so equal handles mean the
        // box shows the standard error icon.
        EXPECT_EQ(icon, LoadIconW(nullptr, IDI_ERROR)) << c.name;
        EXPECT_TRUE(stayedOpen) << c.name;
        // The result is mrCancel from the posted WM_CLOSE, so the failed click produced no modal
        // result of its own.
        EXPECT_EQ(result, mrCancel) << c.name;
    }
}

// Enter and Esc press their buttons from the modal loop itself, outside any window
// procedure: a failing handler must be shown as a mouse click's is, the dialog stays open,
// and whatever way the show ends, the owner (in the add-in: the host's window) is usable
// again and the next modal show works.
TEST(ModalForm, AFailingHandlerReachedByEnterOrEscLeavesTheOwnerEnabled)
{
    // The owner is shown before the dialogs are created with its handle, so its enabled state
    // during and after each show can be read.
    TForm owner(nullptr, L"Владелец", 300, 200, TFormBorder::Dialog, TFormPosition::ScreenCenter, L"TOwnerForm");
    owner.Show();
    // Both buttons carry a modal result and a handler that throws. The test can therefore see that
    // a failing handler keeps the result from ending the show, whichever key reached it.
    struct TFailingDialog : TForm {
        explicit TFailingDialog(HWND owner)
            : TForm(owner, L"Сбой", 300, 120, TFormBorder::Dialog, TFormPosition::ScreenCenter, L"TFailingDialog")
        {
            Edit = Add<TSpinEdit>(TBounds{10, 10, 80, 21}, 0, 600, 5);
            Ok = Add<TButton>(TBounds{120, 80, 75, 25}, L"ОК");
            Ok->SetDefault(true);
            Ok->SetModalResult(mrOk);
            Ok->OnClick = [] { throw std::runtime_error("Сбой по Enter"); };
            Cancel = Add<TButton>(TBounds{210, 80, 75, 25}, L"Отмена");
            Cancel->SetCancel(true);
            Cancel->SetModalResult(mrCancel);
            Cancel->OnClick = [] { throw std::runtime_error("Сбой по Esc"); };
        }
        TSpinEdit* Edit;
        TButton* Ok;
        TButton* Cancel;
    };
    struct Case { const char* name; WPARAM key; std::wstring text; };
    const Case cases[] = {
        {"Enter", VK_RETURN, L"Сбой по Enter"},
        {"Esc", VK_ESCAPE, L"Сбой по Esc"},
    };
    for (const Case& c : cases) {
        // The case name is added to every failure in this pass of the loop.
        SCOPED_TRACE(c.name);
        TFailingDialog dialog(owner.Handle());
        std::wstring text;
        // escaped is set only when an exception leaves ShowModal, and the test requires that it
        // stays false.
        bool ownerDisabled = false, stayedOpen = false, escaped = false;
        int result = WhileModal([&] {
            HWND form = WaitWindow(L"TFailingDialog", L"Сбой");
            ASSERT_NE(form, nullptr);
            // The owner's state is read while the modal loop runs and before the key is sent, so
            // it shows the show itself disabled the owner.
            ownerDisabled = !IsWindowEnabled(owner.Handle());
            Key(dialog.Edit->Handle(), c.key);
            if (HWND box = WaitWindow(L"#32770", nullptr)) {
                text = BoxText(box);
                Answer(box, IDOK);
                WaitGone(box);
                stayedOpen = IsWindowVisible(form) != FALSE;
            }
            PostMessageW(form, WM_CLOSE, 0, 0);
        }, [&] {
            // The catch turns an exception that leaves ShowModal into mrNone plus the escaped
            // flag. The test then reports it through the checks below instead of losing the owner
            // checks.
            try {
                return dialog.ShowModal();
            } catch (...) {
                escaped = true;
                return static_cast<int>(mrNone);
            }
        });
        EXPECT_FALSE(escaped);
        EXPECT_TRUE(ownerDisabled);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(result, mrCancel);
        // After the show the owner must be enabled again, even though the show went through a
        // handler that threw.
        EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
        // The dialog's own modal flag must be cleared too. Otherwise the second show below could
        // see it as still running.
        EXPECT_FALSE(dialog.Modal());
        EXPECT_FALSE(IsWindowVisible(dialog.Handle()));

        // The same dialog shows modally again, and its working buttons end it.
        dialog.Ok->OnClick = nullptr;
        // With no handlers, the buttons only apply their modal results, so the same key must now
        // end the show.
        dialog.Cancel->OnClick = nullptr;
        bool disabledAgain = false;
        result = WhileModal([&] {
            HWND form = WaitWindow(L"TFailingDialog", L"Сбой");
            ASSERT_NE(form, nullptr);
            disabledAgain = !IsWindowEnabled(owner.Handle());
            Key(dialog.Edit->Handle(), c.key);
        }, [&] { return dialog.ShowModal(); });
        EXPECT_TRUE(disabledAgain);
        // Enter reaches the default OK button and Esc the cancel button, so the expected result
        // follows the key: mrOk for VK_RETURN, otherwise mrCancel.
        EXPECT_EQ(result, c.key == VK_RETURN ? mrOk : mrCancel);
        EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
    }
}

// A timer's handler runs from the message loop, where nobody could catch its error: the
// user must see it, as any other error of the program.
TEST(WinTimer, AFailingHandlerIsShownNotSwallowed)
{
    TApplication app(GetModuleHandleW(nullptr));
    app.SetTitle(L"Программа-проба");
    // The handler needs the timer it belongs to, but the lambda is built before the timer exists.
    // So it reads this pointer, which is set before the timer is enabled.
    TTimer* self = nullptr;
    int ticks = 0;
    TTimer timer([&] {
        ++ticks;
        // The timer is disabled before the throw. More ticks arriving while the error box is up
        // would raise ticks above the 1 that the test expects.
        self->SetEnabled(false);
        throw std::runtime_error("Весы не отвечают");
    });
    self = &timer;
    // The interval is 50 ms. The ticks are delivered by whichever message loop runs, here the
    // dialog's modal loop.
    timer.SetInterval(50);
    timer.SetEnabled(true);
    // The dialog's ShowModal gives the thread a message loop for the timer's ticks. The script
    // does nothing to the dialog before the box shows up.
    TTestDialog dialog;
    HWND box = nullptr;
    std::wstring caption, text;
    WhileModal([&] {
        HWND form = WaitWindow(L"TTestDialog", L"Проба");
        // Only the timer's failure can produce this box, because the script has not touched the
        // dialog yet.
        box = WaitWindow(L"#32770", nullptr);
        if (box) {
            caption = Text(box);
            text = BoxText(box);
            Answer(box, IDOK);
            WaitGone(box);
        }
        PostMessageW(form, WM_CLOSE, 0, 0);
    }, [&] { return dialog.ShowModal(); });
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(caption, L"Программа-проба");
    EXPECT_EQ(text, L"Весы не отвечают");
    // Exactly one tick ran, so the disable inside the failing handler held through the error box's
    // own message loop.
    EXPECT_EQ(ticks, 1);
}

TEST(SpinEdit, RangeStepsTypedTextAndReadOnlyEntry)
{
    TForm form(nullptr, L"spin", 300, 200);
    // The arguments are minimum 50, maximum 1000, value 150 and step 50, and false makes the entry
    // read-only, as the style check below shows.
    auto* spin = form.Add<TSpinEdit>(TBounds{10, 10, 80, 21}, 50, 1000, 150, 50, false);
    EXPECT_EQ(spin->Value(), 150);
    EXPECT_TRUE(GetWindowLongW(spin->Handle(), GWL_STYLE) & ES_READONLY);
    // One step adds the step size: 150 + 50 = 200, and the edit's text follows the value.
    spin->Step(+1);
    EXPECT_EQ(spin->Value(), 200);
    EXPECT_EQ(Text(spin->Handle()), L"200");
    spin->SetValue(990);
    // 990 + 50 = 1040 is past the maximum 1000, so the value stops at 1000 instead of the step
    // being refused.
    spin->Step(+1);
    EXPECT_EQ(spin->Value(), 1000);   // held at the top
    // 7 is below the minimum of 50, and the shown text is rewritten along with the value.
    spin->SetValue(7);
    EXPECT_EQ(spin->Value(), 50);     // clamped into the range
    EXPECT_EQ(Text(spin->Handle()), L"50");

    // The range is 1 to 65535 and the value 1901. No step is given, and the arrow key checks below
    // show the step is then 1.
    auto* typed = form.Add<TSpinEdit>(TBounds{10, 40, 80, 21}, 1, 65535, 1901);
    struct Case { const wchar_t* text; int value; };
    // Text typed over the entry is read back through Value. "70000" is clamped to 65535 and "0" to
    // the minimum 1. The empty text, which comes right after "0", also reads 1.
    for (Case c : {Case{L"2200", 2200}, Case{L"70000", 65535}, Case{L"0", 1}, Case{L"", 1}, Case{L"12", 12}}) {
        SetWindowTextW(typed->Handle(), c.text);
        EXPECT_EQ(typed->Value(), c.value) << static_cast<const void*>(c.text);
    }
    // Text that is no number keeps the last valid value.
    SetWindowTextW(typed->Handle(), L"300");
    // "3x" is not a whole number, so the value stays at 300, the last text that parsed.
    SetWindowTextW(typed->Handle(), L"3x");
    EXPECT_EQ(typed->Value(), 300);
    // The limit set here is the edit control's own text limit, so EM_GETLIMITTEXT reports it.
    typed->SetMaxLength(3);
    EXPECT_EQ(SendMessageW(typed->Handle(), EM_GETLIMITTEXT, 0, 0), 3);
    // The arrow keys step too.
    typed->SetValue(10);
    // WM_KEYDOWN is sent straight to the edit's handle. VK_UP steps once from 10 to 11, and the
    // two VK_DOWNs then go from 11 to 9.
    SendMessageW(typed->Handle(), WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(typed->Value(), 11);
    SendMessageW(typed->Handle(), WM_KEYDOWN, VK_DOWN, 0);
    SendMessageW(typed->Handle(), WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(typed->Value(), 9);
}

TEST(Controls, CheckBoxComboAndPages)
{
    TForm form(nullptr, L"controls", 400, 300);
    auto* box = form.Add<TCheckBox>(TBounds{10, 10, 200, 17}, L"флажок");
    int clicks = 0;
    box->OnClick = [&] { ++clicks; };
    // The box starts unchecked, so the first SetChecked(true) is a change and fires OnClick once.
    box->SetChecked(true);
    box->SetChecked(true);   // no change, no event
    EXPECT_TRUE(box->Checked());
    EXPECT_EQ(clicks, 1);
    // BM_CLICK toggles the box from checked to unchecked and fires OnClick, just as a mouse click
    // would.
    SendMessageW(box->Handle(), BM_CLICK, 0, 0);   // a user's click
    EXPECT_FALSE(box->Checked());
    EXPECT_EQ(clicks, 2);

    auto* list = form.Add<TComboBox>(TBounds{10, 40, 120, 21});
    list->SetItems({L"1200", L"2400", L"4800", L"9600"});
    // Filling the items selects none of them, so the index reads -1.
    EXPECT_EQ(list->ItemIndex(), -1);
    list->SetItemIndex(3);
    EXPECT_EQ(list->ItemIndex(), 3);
    EXPECT_EQ(list->ItemText(3), L"9600");
    // Index 9 is past the four items. The selection is cleared to -1 rather than staying on 3.
    list->SetItemIndex(9);
    EXPECT_EQ(list->ItemIndex(), -1);

    auto* pages = form.Add<TPageControl>(TBounds{10, 70, 380, 200});
    TTabPage* a = pages->AddPage(L"A");
    TTabPage* b = pages->AddPage(L"B");
    // The page control's handle is the tab control itself, so TCM_ messages sent to it count the
    // tabs that are shown.
    HWND tabs = pages->Handle();
    EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(pages->ActivePage(), a);
    // Hiding a page's tab removes its item from the tab control (2 becomes 1), moves the active
    // page to the next visible one and hides the hidden page's window.
    a->SetTabVisible(false);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(pages->ActivePage(), b);
    EXPECT_FALSE(IsWindowVisible(a->Handle()));
    // With no visible tab left, no page is active.
    b->SetTabVisible(false);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 0);
    EXPECT_EQ(pages->ActivePage(), nullptr);
    // When no page is active, showing a tab again makes that page the active one.
    a->SetTabVisible(true);
    EXPECT_EQ(pages->ActivePage(), a);

    // The label is created 10 x 10 with empty text, so any width above 30 after SetText must come
    // from the text.
    auto* label = form.Add<TLabel>(TBounds{10, 280, 10, 10}, L"");
    label->SetText(L"Не определен");
    EXPECT_EQ(Text(label->Handle()), L"Не определен");
    EXPECT_GT(label->Bounds().Width, 30);   // grew with its text
}

TEST(Placement, LocationAndColumnsRoundTripAndBadValuesAreIgnored)
{
    std::wstring ini = FreshTempIni(L"placement");
    TForm form(nullptr, L"placed", 200, 100);
    // A storage with no file name set. The save below shows that it then writes nothing.
    TPlacementStorage storage;
    // SWP_NOSIZE makes SetWindowPos ignore the zero width and height, so only the position
    // changes.
    SetWindowPos(form.Handle(), nullptr, 60, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // The prefix "Form\\" names the INI section without its backslash. The profile read below
    // finds the key "Left" in the section "Form".
    storage.SaveLocation(form.Handle(), L"Form\\");   // no file name: nothing written
    EXPECT_EQ(GetFileAttributesW(ini.c_str()), INVALID_FILE_ATTRIBUTES);

    storage.SetFileName(ini);
    storage.SaveLocation(form.Handle(), L"Form\\");
    // Column widths are stored under the same kind of prefix, with the keys "Col0", "Col1" and so
    // on that are written later in this test.
    storage.SaveColumns({89, 354}, L"Hard\\");
    // The window is moved away to 5, 5 so that the restore has something to undo.
    SetWindowPos(form.Handle(), nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    storage.RestoreLocation(form.Handle(), L"Form\\");
    RECT r;
    GetWindowRect(form.Handle(), &r);
    EXPECT_EQ(r.left, 60);
    EXPECT_EQ(r.top, 70);
    // The vector is sized for the two saved columns, and RestoreColumns writes the stored widths
    // into it.
    std::vector<int> widths(2, 0);
    EXPECT_TRUE(storage.RestoreColumns(widths, L"Hard\\"));
    EXPECT_EQ(widths, (std::vector<int>{89, 354}));

    wchar_t value[32] = {};
    GetPrivateProfileStringW(L"Form", L"Left", L"", value, 32, ini.c_str());
    EXPECT_STREQ(value, L"60");

    // Garbage and off-screen places leave the window where it is.
    WritePrivateProfileStringW(L"Form", L"Left", L"abc", ini.c_str());
    storage.RestoreLocation(form.Handle(), L"Form\\");
    GetWindowRect(form.Handle(), &r);
    EXPECT_EQ(r.left, 60);
    // Left and Top of -50000 put the window off the screen, so that place is refused as well.
    WritePrivateProfileStringW(L"Form", L"Left", L"-50000", ini.c_str());
    WritePrivateProfileStringW(L"Form", L"Top", L"-50000", ini.c_str());
    storage.RestoreLocation(form.Handle(), L"Form\\");
    GetWindowRect(form.Handle(), &r);
    EXPECT_EQ(r.left, 60);
    // Col0 is not a number and Col1 is too large. The call returns false and the vector keeps 89
    // and 354.
    WritePrivateProfileStringW(L"Hard", L"Col0", L"x", ini.c_str());
    WritePrivateProfileStringW(L"Hard", L"Col1", L"99999999", ini.c_str());
    widths = {89, 354};
    EXPECT_FALSE(storage.RestoreColumns(widths, L"Hard\\"));
    EXPECT_EQ(widths, (std::vector<int>{89, 354}));
    DeleteFileW(ini.c_str());
}

// What a stored place or width may look like: only a whole decimal number that fits 32 bits
// is read; anything else leaves the window and the columns as they are.
TEST(Placement, OnlyWholeNumbersAreRead)
{
    std::wstring ini = FreshTempIni(L"numbers");
    TForm form(nullptr, L"placed", 200, 100);
    TPlacementStorage storage;
    storage.SetFileName(ini);
    struct Case {
        const wchar_t* text;
        bool read;   // moves the window to (text, 90) and sets the width to it
    };
    // A leading plus and leading zeros are accepted. 2147483647 fits in 32 bits but is still
    // refused, both as a place and as a width. The 40-character text is refused by its length
    // alone, even though its value is 80.
    const Case cases[] = {
        {L"80", true},
        {L"+80", true},
        {L"0080", true},
        {L"", false},
        {L"+", false},
        {L"-", false},
        {L"8O", false},
        {L"8 0", false},
        {L"80.0", false},
        {L"0x50", false},
        {L"\x0668\x0660", false},                      // Arabic-Indic digits
        {L"99999999999999999999", false},             // beyond 32 bits
        {L"2147483647", false},                       // fits, but no screen is that wide
        {L"0000000000000000000000000000000000000080", false},   // longer than any number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        // The window is put back at 30, 40 in each case, so an earlier success can't hide a later
        // refusal.
        SetWindowPos(form.Handle(), nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        WritePrivateProfileStringW(L"Form", L"Left", c.text, ini.c_str());
        // Top is always the valid 90, so the whole place depends on Left. A refused Left also
        // leaves the top at 40, which means the place is taken whole or not at all.
        WritePrivateProfileStringW(L"Form", L"Top", L"90", ini.c_str());
        storage.RestoreLocation(form.Handle(), L"Form\\");
        RECT r;
        GetWindowRect(form.Handle(), &r);
        EXPECT_EQ(r.left, c.read ? 80 : 30);
        EXPECT_EQ(r.top, c.read ? 90 : 40);
        WritePrivateProfileStringW(L"Grid", L"Col0", c.text, ini.c_str());
        // 55 marks the width as untouched, so a refused value must leave it as it was.
        std::vector<int> widths{55};
        // RestoreColumns reports whether it read the width, and that must match the case.
        EXPECT_EQ(storage.RestoreColumns(widths, L"Grid\\"), c.read);
        EXPECT_EQ(widths[0], c.read ? 80 : 55);
    }
    DeleteFileW(ini.c_str());
}

// A stored place is restored only where the window's caption bar lies on the work area:
// a corner of the window on the screen is not enough to find and move it.
TEST(Placement, OnlyAPlaceWithTheCaptionBarOnTheScreenIsRestored)
{
    std::wstring ini = FreshTempIni(L"onscreen");
    TForm form(nullptr, L"placed", 200, 100);
    TPlacementStorage storage;
    storage.SetFileName(ini);
    RECT area{}, window{};
    // SPI_GETWORKAREA gives the primary screen's area without the taskbar, and every case is
    // placed relative to it.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    GetWindowRect(form.Handle(), &window);
    // The form's outer size lets the cases put exactly one pixel on the screen. For example, left
    // = area.left - width + 1 leaves only the window's rightmost column inside the area.
    const int width = window.right - window.left, height = window.bottom - window.top;
    struct Case {
        const char* name;
        int left, top;
        bool restored;
    };
    // The cases for top = area.top - 1 and top = area.top - height / 2 keep the body on the screen
    // but move the caption above it. INT32_MAX - width / 2 makes left + width pass the 32-bit
    // limit.
    const Case cases[] = {
        {"fully visible", area.left + 50, area.top + 60, true},
        {"one pixel on the right edge", area.right - 1, area.top + 60, false},
        {"one pixel on the left edge", area.left - width + 1, area.top + 60, false},
        {"one row at the bottom", area.left + 50, area.bottom - 1, false},
        {"caption above the top, body on the screen", area.left + 50, area.top - height / 2, false},
        {"caption one pixel above the top", area.left + 50, area.top - 1, false},
        {"far edge beyond 32 bits", INT32_MAX - width / 2, area.top + 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window is reset to 30, 40 before each case, so an unchanged rectangle proves that
        // the restore was refused.
        SetWindowPos(form.Handle(), nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        WritePrivateProfileStringW(L"Form", L"Left", std::to_wstring(c.left).c_str(), ini.c_str());
        WritePrivateProfileStringW(L"Form", L"Top", std::to_wstring(c.top).c_str(), ini.c_str());
        storage.RestoreLocation(form.Handle(), L"Form\\");
        RECT r;
        GetWindowRect(form.Handle(), &r);
        EXPECT_EQ(r.left, c.restored ? c.left : 30);
        EXPECT_EQ(r.top, c.restored ? c.top : 40);
    }
    DeleteFileW(ini.c_str());
}

TEST(Grid, ClickBelowTheRowsKeepsTheSelection)
{
    TForm form(nullptr, L"grid", 300, 200);
    // The grid fills the whole 300 x 200 form. With two rows, the point (50, 180) lies inside the
    // grid but below the rows.
    auto* grid = form.Add<TGrid>(TBounds{0, 0, 300, 200});
    grid->AddColumn(L"A", 100);
    // The cell text comes from a callback: each row shows its own index, so row 1 reads "1".
    grid->SetCellText([](int row, int) { return std::to_wstring(row); });
    int dbl = 0;
    grid->OnDblClick = [&] { ++dbl; };
    grid->SetRowCount(2);
    grid->SetSelected(1);
    EXPECT_EQ(GridCell(grid->Handle(), 1, 0), L"1");
    // The messages are sent, not posted, so the grid has handled the click before the selection is
    // read.
    SendMessageW(grid->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 180));
    SendMessageW(grid->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(50, 180));
    // A click where no row is must not clear or move the selection.
    EXPECT_EQ(grid->Selected(), 1);
    SendMessageW(grid->Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(50, 180));
    EXPECT_EQ(dbl, 1);   // a double click anywhere in the grid counts
}
