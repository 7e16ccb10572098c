// The start-up and shut-down splash with one status line.
#pragma once
#include <windows.h>
#include <string>
#include "win/Forms.h"

// What the splash reads from a program file's version resource; empty texts where the
// resource or the value is missing.
struct TVersionLabels {
    std::wstring Version;       // shortened file version
    std::wstring Description;   // FileDescription of the 041904E3 string table
    std::wstring Rights;        // LegalCopyright of the same table
};
TVersionLabels ReadVersionLabels(const std::wstring& programPath);

class TIntroForm : public TForm {
public:
    TIntroForm();
    ~TIntroForm() override;       // FormDestroy: empties IntroForm

    // FormShow: version labels emptied, logo and version info loaded, then shown.
    void FormShow();

    TPicture* Image = nullptr;
    TLabel* InfoLabel = nullptr;
    TLabel* Label_Copyrights = nullptr;
    TPicture* Image_Logo = nullptr;
    TLabel* Label_Version_02 = nullptr;
    TLabel* Label_Description_02 = nullptr;
    TLabel* Label_Rights_02 = nullptr;

private:
    void LoadLogo();
    void ReadVersionInfo();
    std::wstring FProgramPath;
};

// The one splash while it exists.
extern TIntroForm* IntroForm;

// Shows the splash (creating it when needed) with the status text and paints it at once.
void ShowIntro(const std::wstring& status);
// Closes the splash if one is shown.
void CloseIntro();
