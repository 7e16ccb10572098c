// The factory of the seven indicator protocols, by THardwareType.
#include "server/drivers/FrameProtocol.h"

#include "server/drivers/CommHardBU4263MxT.h"
#include "server/drivers/CommHardCasCIT.h"
#include "server/drivers/CommHardFlintecT.h"
#include "server/drivers/CommHardMicrosimT.h"
#include "server/drivers/CommHardRiceLakeT.h"
#include "server/drivers/CommHardTenzoT.h"
#include "server/drivers/CommHardWE2110T.h"

std::unique_ptr<IFrameProtocol> CreateFrameProtocol(int model, const TPortSettings& settings)
{
    switch (model) {
    case htBU4263Mx: return std::make_unique<TBU4263MxProtocol>(settings);
    case htWE2110:   return std::make_unique<TWE2110Protocol>(settings);
    case htCasCI:    return std::make_unique<TCasCIProtocol>(settings);
    case htMicrosim: return std::make_unique<TMicrosimProtocol>(settings);
    case htTenzo:    return std::make_unique<TTenzoProtocol>(settings);
    case htFlintec:  return std::make_unique<TFlintecProtocol>(settings);
    case htRiceLake: return std::make_unique<TRiceLakeProtocol>(settings);
    default:         return nullptr;
    }
}
