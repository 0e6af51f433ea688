// The simulated handler made concrete for tests: the port, probe and Bluetooth
// methods it leaves to a subclass answer nothing.
#pragma once

#include <string>
#include <vector>

#include "ServiceHandlerSimulate.h"

namespace servicetest {

class SimulateHandler : public TarvexServicesHandlerSimulate {
 public:
  using TarvexServicesHandlerSimulate::TarvexServicesHandlerSimulate;
  void getUartandUSBCom(std::vector<std::string>&, const ConnPara&, bool, int16_t) override {}
  void getDeviceSN(std::vector<int64_t>&) override {}
  bool downloadBTFlash(const btConfigInfo&) override { return false; }
  bool BTTranceferConfig(const ConnPara&, int8_t) override { return false; }
  Command* command() { return m_command; }
};

}  // namespace servicetest
