// The splash and the About box under Wine: one splash across status changes, version
// labels from this test program's own version resource, closing and freeing; the About
// box's texts, pages, link and every way of closing it.
#include <gtest/gtest.h>

#include "tests/win/common/UiDriver.h"
#include "server/ui/AboutUnit.h"
#include "server/ui/IntroU.h"

using namespace uitest;

TEST(Splash, OneWindowAcrossStatusChangesAndGoneAfterClose)
{
    // CloseIntro with no splash up must leave IntroForm null and must not fail.
    CloseIntro();   // without a splash: nothing happens
    EXPECT_EQ(IntroForm, nullptr);

    // The first ShowIntro creates the splash and publishes it through the global IntroForm.
    ShowIntro(L"Инициализации данных...");
    ASSERT_NE(IntroForm, nullptr);
    HWND splash = IntroForm->Handle();
    EXPECT_TRUE(IsWindowVisible(splash));
    EXPECT_EQ(ClassOf(splash), L"TIntroForm");
    // CS_NOCLOSE on the window class removes the close command, and without WS_CAPTION the splash
    // has no title bar at all.
    EXPECT_TRUE(GetClassLongW(splash, GCL_STYLE) & CS_NOCLOSE);
    EXPECT_FALSE(GetWindowLongW(splash, GWL_STYLE) & WS_CAPTION);
    RECT client;
    GetClientRect(splash, &client);
    // The client area is 470 x 340.
    EXPECT_EQ(client.right, 470);
    EXPECT_EQ(client.bottom, 340);
    EXPECT_EQ(Text(IntroForm->InfoLabel->Handle()), L"Инициализации данных...");
    // This program's resource: file version 3.10.0.0, a description, no rights line.
    EXPECT_EQ(Text(IntroForm->Label_Version_02->Handle()), L"3.10");
    EXPECT_EQ(Text(IntroForm->Label_Description_02->Handle()), L"Ponderix UI test");
    EXPECT_EQ(Text(IntroForm->Label_Rights_02->Handle()), L"");

    // A second ShowIntro while the splash is up keeps the same window and only changes the status
    // text.
    ShowIntro(L"Завершение работы...");
    EXPECT_EQ(IntroForm->Handle(), splash);
    EXPECT_EQ(Text(IntroForm->InfoLabel->Handle()), L"Завершение работы...");
    // The splash is captured under the name "splash" after the text change, so the picture shows
    // the second status.
    Screenshot(splash, L"splash");

    CloseIntro();
    EXPECT_EQ(IntroForm, nullptr);
    // Closing destroys the window instead of hiding it, and IsWindow turns false.
    EXPECT_FALSE(IsWindow(splash));

    ShowIntro(L"again");   // a fresh splash after the first one closed
    ASSERT_NE(IntroForm, nullptr);
    CloseIntro();
    EXPECT_EQ(IntroForm, nullptr);
}

TEST(Splash, ProgramWithoutVersionResourceGivesEmptyLabels)
{
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    // The file does not exist, so no version data can be read. All three labels come back empty
    // instead of an error.
    TVersionLabels none = ReadVersionLabels(std::wstring(system) + L"\\no-such-file.exe");
    EXPECT_EQ(none.Version, L"");
    EXPECT_EQ(none.Description, L"");
    EXPECT_EQ(none.Rights, L"");
}

namespace {

// The server's About caption. WaitWindow uses it to find the box, and the add-in test expects it
// to be absent.
const wchar_t* const kAboutCaption = L"Сервер для 1С Компоненты Ponderix";

// ShowAboutBox returns nothing, so the modal lambda returns 0 for WhileModal. Once the box has
// ended, the global AboutForm must be null again. The default info is the server's.
void RunAbout(std::function<void()> script, HWND owner = nullptr, const TAboutInfo& info = ServerAboutInfo())
{
    WhileModal(std::move(script), [owner, &info] {
        ShowAboutBox(owner, info);
        return 0;
    });
    EXPECT_EQ(AboutForm, nullptr);
}

// The link's addresses, recorded in place of the shell's "open".
std::vector<std::wstring> OpenedAddresses;
// The signature matches OpenAddress, so this can take its place and record each address without
// opening anything.
void RecordAddress(HWND, const wchar_t* address) { OpenedAddresses.push_back(address); }

}  // namespace

TEST(AboutBox, PagesTextsLinkAndEnter)
{
    OpenedAddresses.clear();
    // OpenAddress is saved and put back after RunAbout, so later tests see the original function.
    auto saved = OpenAddress;
    OpenAddress = RecordAddress;
    RunAbout([&] {
        HWND box = WaitWindow(L"TAboutForm", kAboutCaption);
        ASSERT_NE(box, nullptr);
        ASSERT_NE(AboutForm, nullptr);
        // "Закрыть" is both the default and the cancel button; the server's box is not topmost.
        EXPECT_EQ(AboutForm->DefaultButton(), AboutForm->XPBtn_Close);
        EXPECT_EQ(AboutForm->CancelButton(), AboutForm->XPBtn_Close);
        EXPECT_EQ(Text(AboutForm->XPBtn_Close->Handle()), L"Закрыть");
        // The server's box must not be topmost, unlike the add-in's box with topmost set in its
        // info.
        EXPECT_FALSE(GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST);
        EXPECT_TRUE(GetWindowLongW(box, GWL_STYLE) & WS_SYSMENU);   // the close box
        RECT client;
        GetClientRect(box, &client);
        EXPECT_EQ(client.right, 478);
        EXPECT_EQ(client.bottom, 368);
        // Child finds the box's tab control by its common-controls class name.
        HWND tabs = Child(box, L"SysTabControl32", nullptr);
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 2);
        EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 0);
        // Both tabs carry a 16 x 16 icon from the tab control's image list.
        auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(tabs, TCM_GETIMAGELIST, 0, 0));
        // The tab control must have an image list, or the icon size and index checks below would
        // have nothing to measure.
        ASSERT_NE(images, nullptr);
        int cx = 0, cy = 0;
        ImageList_GetIconSize(images, &cx, &cy);
        EXPECT_EQ(cx, 16);
        EXPECT_EQ(cy, 16);
        const wchar_t* const names[] = {L"О программе", L"Информация"};
        for (int i = 0; i < 2; ++i) {
            wchar_t text[64] = {};
            TCITEMW item{};
            item.mask = TCIF_IMAGE | TCIF_TEXT;
            item.pszText = text;
            item.cchTextMax = 64;
            // TCM_GETITEMW fills the tab's text into the buffer and its image index. The index
            // must fall inside the image list, so each tab really shows an icon.
            ASSERT_TRUE(SendMessageW(tabs, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item)));
            EXPECT_EQ(std::wstring(text), names[i]);
            EXPECT_GE(item.iImage, 0) << i;
            EXPECT_LT(item.iImage, ImageList_GetImageCount(images)) << i;
        }
        // The lower-case version text shows on the first page. The capitalised one must not be
        // visible there; it belongs to the second page.
        EXPECT_TRUE(IsWindowVisible(Child(box, nullptr, L"версия 3.0.1")));
        EXPECT_FALSE(IsWindowVisible(Child(box, nullptr, L"Версия 3.0.1")));
        Screenshot(box, L"about-page1");

        // A click on the second tab.
        RECT tab{};
        SendMessageW(tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&tab));
        // The click goes to the middle of the second tab's rectangle, which TCM_GETITEMRECT
        // reports in tab control coordinates.
        LPARAM at = MAKELPARAM((tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2);
        PostMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(tabs, WM_LBUTTONUP, 0, at);
        // The messages are posted, so the selection is polled until the tab control has handled
        // them.
        Poll(2000, [&] { return SendMessageW(tabs, TCM_GETCURSEL, 0, 0) == 1; });
        EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1);
        EXPECT_TRUE(IsWindowVisible(Child(box, nullptr, L"ПРОГРАММНЫЙ КОМПЛЕКС")));
        EXPECT_NE(Child(box, nullptr, L"Ponderix"), nullptr);
        EXPECT_NE(Child(box, nullptr, kAboutCaption), nullptr);
        HWND link = Child(box, nullptr, MakerHomePage);
        ASSERT_NE(link, nullptr);
        // The pause gives the new page time to paint before the screenshot.
        Sleep(200);
        Screenshot(box, L"about-page2");

        // The link is clicked at (3, 3), inside its own client area, by posted messages.
        PostMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
        PostMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
        Sleep(300);
        EXPECT_TRUE(IsWindowVisible(box));   // the link leaves the box open
        Key(tabs, VK_RETURN);                // Enter presses "Закрыть"
        EXPECT_TRUE(WaitGone(box));
    });
    OpenAddress = saved;
    // Exactly one address was opened, and it is the home page the link shows.
    ASSERT_EQ(OpenedAddresses.size(), 1u);
    EXPECT_EQ(OpenedAddresses[0], MakerHomePage);
}

TEST(AboutBox, EscCloseButtonAndCloseBoxEachClose)
{
    // Each way of closing gets its own show, so RunAbout's check that AboutForm is null applies to
    // every way.
    for (int way = 0; way < 3; ++way) {
        RunAbout([&] {
            HWND box = WaitWindow(L"TAboutForm", kAboutCaption);
            ASSERT_NE(box, nullptr);
            if (way == 0) Key(Child(box, L"SysTabControl32", nullptr), VK_ESCAPE);
            if (way == 1) Click(Child(box, L"Button", L"Закрыть"));
            if (way == 2) PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
            EXPECT_TRUE(WaitGone(box)) << way;
        });
    }
}

TEST(AboutBox, OwnerIsDisabledWhileTheBoxIsShown)
{
    TForm owner(nullptr, L"owner", 200, 100);
    owner.Show();
    RunAbout([&] {
        HWND box = WaitWindow(L"TAboutForm", kAboutCaption);
        ASSERT_NE(box, nullptr);
        // The box is owned by the window passed to ShowAboutBox.
        EXPECT_EQ(GetWindow(box, GW_OWNER), owner.Handle());
        EXPECT_FALSE(IsWindowEnabled(owner.Handle()));
        PostMessageW(box, WM_CLOSE, 0, 0);
    }, owner.Handle());
    // The owner is enabled again once the box has gone.
    EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
}

namespace {
// A tab image list of three 16 x 16 images, so the box shows that it took this one.
HIMAGELIST ThreeTabImages()
{
    // The list is created for 16 x 16 color images, with room for 3 and no growth.
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 3, 0);
    HDC screen = GetDC(nullptr);
    // A 48 x 16 bitmap is split by ImageList_Add into 48 / 16 = 3 images. The bitmap is blank;
    // only the count matters here.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 48, 16);
    ReleaseDC(nullptr, screen);
    ImageList_Add(images, bitmap, nullptr);
    // The image list keeps its own copy of the bitmap, so the bitmap can be deleted right after it
    // is added.
    DeleteObject(bitmap);
    return images;
}
}  // namespace

TEST(AboutBox, TheAddInsInfoGivesItsTextsTopMostTabIconsAndCloseResult)
{
    // ThreeTabImages is passed as a function, not called, so the box builds the image list when it
    // needs it. The last field sets the close button's modal result, which is checked below.
    constexpr TAboutInfo addIn{L"1С Компонента", true, L"версия 3.0.2", L"Версия 3.0.2", L"1С Компонента",
                               ThreeTabImages, mrCancel};
    RunAbout([&] {
        HWND box = WaitWindow(L"TAboutForm", L"1С Компонента");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST);
        EXPECT_NE(Child(box, nullptr, L"версия 3.0.2"), nullptr);
        EXPECT_NE(Child(box, nullptr, L"Версия 3.0.2"), nullptr);
        EXPECT_NE(Child(box, nullptr, L"1С Компонента"), nullptr);
        EXPECT_EQ(Child(box, nullptr, L"версия 3.0.1"), nullptr);
        EXPECT_EQ(Child(box, nullptr, kAboutCaption), nullptr);
        HWND tabs = Child(box, L"SysTabControl32", nullptr);
        auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(tabs, TCM_GETIMAGELIST, 0, 0));
        // Three images, instead of the server box's own list, show that the info's list was used.
        EXPECT_EQ(ImageList_GetImageCount(images), 3);
        ASSERT_NE(AboutForm, nullptr);
        EXPECT_EQ(AboutForm->XPBtn_Close->ModalResult(), mrCancel);
        Click(Child(box, L"Button", L"Закрыть"));
        EXPECT_TRUE(WaitGone(box));
    }, nullptr, addIn);
}
