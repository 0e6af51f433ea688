#include "servicehandlerfactory.h"

#include "ServiceHandlerSimulate.h"

namespace {

// Stands in for the device handler until the serial and probe links are part
// of the program: the simulated answers, with empty port, probe and Bluetooth
// answers where the simulated handler has none.
class InterimServicesHandler : public TarvexServicesHandlerSimulate {
 public:
  void getUartandUSBCom(std::vector<std::string>& _return, const ConnPara&, bool, int16_t) override {
    _return.clear();
  }
  void getDeviceSN(std::vector<int64_t>& _return) override { _return.clear(); }
  bool downloadBTFlash(const btConfigInfo&) override { return false; }
  bool BTTranceferConfig(const ConnPara&, int8_t) override { return false; }
};

}  // namespace

std::shared_ptr<TarvexServicesIf> makeTarvexServicesHandler() { return std::make_shared<InterimServicesHandler>(); }
