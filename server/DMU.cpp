// The data module on Windows: the loader over the real PonderixSrv.conf and the drivers,
// and the label's number format.
#include "server/DMU.h"
#include "common/NumberText.h"
#include "server/drivers/CommHardThread.h"
#include "server/PortSettings.h"
#include "win/IniFile.h"
#include "win/MsgBox.h"
#include "win/WinApp.h"
#include "win/WinText.h"
#include <atomic>

RBlockControl BlockControl;
TDM* DM = nullptr;

namespace {
std::atomic<char> DecimalSeparator{'\0'};

// The drivers' publish sink (main thread): the totals of every port under WeightLock, and
// the label of whoever started the drivers. No synchronised call and no wait happen under
// the lock: the TCP thread takes it to read the totals.
void PublishWeight(TCriticalSection& lock, const TDM::TWeightPainter& paint)
{
    TLockGuard guard(lock);
    COLORREF colour = TCommHardThread::UpdateTotals(BlockControl);
    if (paint)
        paint(W(TDM::FormatWeight(BlockControl.Weight)), colour);
}
} // namespace

TDM::TDM()
{
    BlockControl.Count = 0;
    BlockControl.Weight = 0.0;
    BlockControl.AllConnected = false;
    BlockControl.AnyMotion = false;
    RefreshDecimalSeparator();
}

void TDM::RefreshDecimalSeparator()
{
    DecimalSeparator = SystemDecimalSeparator();
}

std::string TDM::FormatWeight(double value)
{
    if (DecimalSeparator == '\0')
        RefreshDecimalSeparator();
    return FormatFixed2(value, DecimalSeparator);
}

bool TDM::StartComThreads(TCommHardThreadList& list, TCriticalSection& weightLock, TWeightPainter paint,
                          TFailureSink onFailure)
{
    TPublishSink publish = [&weightLock, paint = std::move(paint)] { PublishWeight(weightLock, paint); };
    TIniConfigReader ini(ConfigFilePath());
    TLoadResult result = LoadPortSections(ini, BlockControl,
        [&list, &weightLock, &publish, &onFailure](int model, int32_t index, uint8_t com, const TPortSettings& config) -> std::optional<bool> {
            auto driver = CreateCommHardThread(model, TDriverSlot{&BlockControl, &weightLock, index},
                                               publish, com, config);
            if (!driver)
                return std::nullopt;
            driver->SetOnFailure(onFailure);
            TCommHardThread* raw = driver.get();
            list.push_back(std::move(driver));
            return raw->OpenPort();
        });
    if (result.FailedPort != 0) {
        AppMessageBox(L"Ошибка инициализации COM-порта #" + std::to_wstring(result.FailedPort) +
                          L". Возможно, этот СОМ-порт уже открыт какой-то другой программой или такой СОМ-порт "
                          L"не зарегистрирован в операционной системе. Проверьте наличие СОМ-порта в диспетчере устройств.",
                      L"Ошибка открытия СОМ-порта", MB_ICONWARNING);
    }
    if (list.empty()) {
        AppMessageBox(L"Не обнаружено ни одного запрограммированного СОМ-порта.",
                      Application ? Application->Title() : L"", MB_ICONERROR);
    }
    return result.Opened;
}
