// The settings dialog: a thin shell around the configuration frame with "Сохранить" and
// "Отмена"/"Выход". Which of the two modes it is in shows only in the cancel button's
// caption, as the core sets it after a failed start.
#include "server/ui/frmSettingU.h"

#include "server/ui/frConfigU.h"


// Points at the live dialog only: RunSettingsDialog sets it, and the destructor clears it only
// while it still points at that dialog.
TfrmSetting* frmSetting = nullptr;

namespace {

const int kWidth = 480;
const int kHeight = 400;

const wchar_t* const kExitQuestion =
    L"Программа не смогла инициализировать один или несколько компонентов:\n"
    L"- TCP порт\n"
    L"- СОМ порт весового блока\n"
    L" \n"
    L"Возможно, этот TCP-порт или СОМ-порт сейчас уже используется какой то другой программой. "
    L"Сейчас, вы завершаете работу программы, но можно попробовать указать новый TCP-порт или СОМ-порт.\n"
    L" \n"
    L"Вы действительно хотите завершить работу программы?";

}  // namespace

TfrmSetting::TfrmSetting(HWND owner, TPlacementStorage* places)
    : TForm(owner, L"Настройки сервера", kWidth, kHeight, TFormBorder::Dialog, TFormPosition::ScreenCenter,
            L"TfrmSetting"),
      Places(places)
{
    // The panel fills all but the bottom 44 pixels, which hold the bevel line and the two buttons.
    Panel = Add<TPanel>(TBounds{0, 0, kWidth, kHeight - 44});
    Add<TBevelLine>(TBounds{0, kHeight - 44, kWidth, 2});
    btnSave = Add<TButton>(TBounds{kWidth - 170, kHeight - 34, 75, 25}, L"Сохранить");
    btnSave->SetDefault(true);
    btnSave->OnClick = [this] { btnSaveClick(); };
    btnClose = Add<TButton>(TBounds{kWidth - 87, kHeight - 34, 75, 25}, L"Отмена");
    btnClose->SetCancel(true);
    btnClose->OnClick = [this] { btnCloseClick(); };

    Config = std::make_unique<TfrConfig>(Panel, owner, Places);
    // With no storage the dialog keeps its screen-centred position.
    if (TPlacementStorage* storage = Places) storage->RestoreLocation(Handle(), L"Setting\\");
}

TfrmSetting::~TfrmSetting()
{
    if (TPlacementStorage* storage = Places) storage->SaveLocation(Handle(), L"Setting\\");
    // The frame is freed here, after the location is saved and before the form itself is torn
    // down.
    Config.reset();
    if (frmSetting == this) frmSetting = nullptr;
}

void TfrmSetting::btnSaveClick()
{
    // A failed save sets no modal result, so the dialog stays open.
    if (Config->SaveConfig()) SetModalResult(srSaved);
}

void TfrmSetting::btnCloseClick()
{
    // The caption alone selects the mode: any caption other than "Выход" cancels at once.
    if (btnClose->Text() != L"Выход") {
        SetModalResult(srCancelled);
        return;
    }
    // Answering No leaves the dialog open.
    if (ShowMessage(Handle(), kExitQuestion, L"Завершение работы TCP сервера ( Ошибка открытия TCP или СОМ )",
                    MB_ICONWARNING | MB_YESNO) == IDYES)
        SetModalResult(srExit);
}

TSettingsResult RunSettingsDialog(HWND owner, bool exitMode, TPlacementStorage* places)
{
    auto dialog = std::make_unique<TfrmSetting>(owner, places);
    frmSetting = dialog.get();
    if (exitMode) dialog->btnClose->SetText(L"Выход");
    int result = dialog->ShowModal();
    dialog.reset();   // clears frmSetting
    // Any result other than srSaved or srExit, such as closing the window another way, becomes
    // srCancelled.
    switch (result) {
    case srSaved: return srSaved;
    case srExit: return srExit;
    default: return srCancelled;
    }
}
