/*
 * Simulates the programming service. Connection, disconnection, status and chip info are answered
 * from fields without reaching a device, while firmware, flash, eFuse, NVDS and OTP calls go to
 * the Command object, directly or through the shared handlerops bodies. connect chooses which link
 * object the command layer uses and records the choice in m_connType, which nvds and the UART
 * connect helpers later read or write. setFlashSize writes the global chipInfo state and rebuilds
 * the probe agency only when the product type changes. getFirmwareImg reports whatever
 * m_imageTable holds.
 */
#include "ServiceHandlerSimulate.h"

#include <cstring>
#include <memory>

#include <glog/logging.h>

#include "chipInfo/chipinfo.h"
#include "fileoperate/filefactory.h"
#include "handlerops.h"
#include "jlink/jlinkagency.h"
#include "link/command.h"
#include "link/efuseprofile.h"
#include "serial/usart.h"
#include "serviceconvert.h"
#include "servicepaths.h"
#include "servicequit.h"

namespace {

// Register address and masks for the flash speed change in uartTryConnectWithReset: the
// kFlashSpeedClear bits are cleared, then kFlashSpeedSet is ORed in.
constexpr unsigned int kFlashSpeedReg = 0xA000C504;
constexpr unsigned int kFlashSpeedClear = 0x00140000;
constexpr unsigned int kFlashSpeedSet = 0x00080000;

}  // namespace

// Works in 64 bits so the sum cannot overflow: start 0xFFFFFC00 with 1 KB ends at 0xFFFFFC00 +
// 1024 - 1 = 0xFFFFFFFF and fits, while 2 KB ends at 0x1000003FF and is refused.
bool flashWindowFits(int64_t startAddr, int32_t sizeKB) {
  if (startAddr < 0 || startAddr > 0xFFFFFFFFLL || sizeKB <= 0) return false;
  return startAddr + static_cast<int64_t>(sizeKB) * 1024 - 1 <= 0xFFFFFFFFLL;
}

// Delegates with a freshly made serial link, so both constructors build the same set of objects.
TarvexServicesHandlerSimulate::TarvexServicesHandlerSimulate()
    : TarvexServicesHandlerSimulate(std::make_unique<CUsart>()) {}

// The unique_ptr is released into the raw m_usart, which the destructor deletes; the command layer
// and probe agency are created here.
TarvexServicesHandlerSimulate::TarvexServicesHandlerSimulate(std::unique_ptr<CUsart> usart)
    : m_command(new Command()),
      m_jlink(new cjLinkAgency("BLE")),
      m_usart(usart.release()),
      m_connType(-1),
      m_connected(false) {
  LOG(INFO) << "Hello Tarvex thrift";
}

// Deletes all three device objects the constructor made or took over.
TarvexServicesHandlerSimulate::~TarvexServicesHandlerSimulate() {
  delete m_jlink;
  delete m_usart;
  delete m_command;
}

void TarvexServicesHandlerSimulate::getUartCom(std::vector<std::string>& _return) {
  handlerops::getUartCom(m_usart, _return);
}

// Fixed answers; neither a link nor m_connected is consulted.
void TarvexServicesHandlerSimulate::getInfo(ChipInfo& _return) {
  LOG(INFO) << "simulate:getInfo";
  _return.__set_majorVersion(3);
  _return.__set_minorVersion(4);
  _return.__set_buildNumber(1);
  _return.__set_gitNumber(std::string(1, '\x02'));
  _return.__set_success(true);
}

// para is ignored, so success depends only on the link type. UART sets m_connType to 1 and points
// the command layer at the serial link; SWD sets 0 and points it at the probe agency. Any other
// type clears both state fields and fails, leaving the command layer's link as it was.
bool TarvexServicesHandlerSimulate::connect(ConnType::type ct, const ConnPara& para) {
  (void)para;
  LOG(INFO) << "enter connect";
  if (ct == ConnType::UART) {
    m_connType = 1;
    m_connected = true;
    m_command->setConnection(m_usart);
    LOG(INFO) << "simulate: uart connect success";
    return true;
  }
  if (ct == ConnType::SWD) {
    m_connType = 0;
    m_connected = true;
    m_command->setConnection(m_jlink);
    LOG(INFO) << "simulate: swd connect success";
    return true;
  }
  m_connType = -1;
  m_connected = false;
  LOG(INFO) << "simulate: connect fail";
  return false;
}

// m_connType is reset first, even when ct is neither UART nor SWD and the call returns false. The
// result is whether a connection had been recorded, so a second disconnect in a row returns false.
bool TarvexServicesHandlerSimulate::disconnect(ConnType::type ct) {
  LOG(INFO) << "enter disconnect";
  m_connType = -1;
  if (ct != ConnType::UART && ct != ConnType::SWD) return false;
  const char* link = ct == ConnType::UART ? "usart" : "swd";
  bool was = m_connected;
  m_connected = false;
  LOG(INFO) << "simulate:" << link << " disconnect " << (was ? "finished" : "failed");
  return was;
}

// Returns the flag kept by connect and disconnect; no device is asked.
bool TarvexServicesHandlerSimulate::isConnectd() {
  LOG(INFO) << "simulate: connect status true";
  return m_connected;
}

// Unlike connect, this reaches the command layer: the client path is resolved by clientInputFile
// first, and any nonzero status from the command layer counts as failure.
bool TarvexServicesHandlerSimulate::downloadFirmware(const std::string& downloadPath) {
  LOG(INFO) << "simulate:download FirmwareImg";
  if (m_command == nullptr) return false;
  QString path;
  if (!clientInputFile(downloadPath, path)) return false;
  return m_command->downloadFirmware(path) == 0;
}

// Only logs; the result is false for every image.
bool TarvexServicesHandlerSimulate::selectFirmwareImg(const ImageInfo& img) {
  LOG(INFO) << "simulate:select FirmwareImg";
  LOG(INFO) << "simulate:select FirmwareImg pattern " << img.pattern;
  return false;
}

bool TarvexServicesHandlerSimulate::setFirmwareImg(const ImageInfo& img) {
  return handlerops::setFirmwareImg(m_command, img);
}

void TarvexServicesHandlerSimulate::getFirmwareImg(ChipImage& _return) {
  LOG(INFO) << "simulate:get FirmwareImg";
  // With an empty table the reply carries no images, but result is still set to true.
  bool ran = !m_imageTable.empty();
  if (ran) {
    // The size is read anew each step: gaps below the highest index get zero records.
    for (int32_t idx = 0; static_cast<size_t>(idx) < m_imageTable.size(); ++idx) {
      LOG(INFO) << "simulate:get FirmwareImg idx:" << idx;
      auto it = m_imageTable.find(idx);
      if (it == m_imageTable.end()) {
        tagImgInfo zero;
        std::memset(&zero, 0, sizeof(zero));
        it = m_imageTable.emplace(idx, zero).first;
      }
      const tagImgInfo& rec = it->second;
      // Only records carrying 0x565A are reported. Each is sent with index 0 and version 1
      // whatever the record holds, and its fields are cast to int32_t.
      if (rec.pattern == 0x565A) {
        ImageInfo info;
        info.__set_index(0);
        info.__set_pattern(0x565A);
        info.__set_version(1);
        info.__set_bin_size(static_cast<int32_t>(rec.bin_size));
        info.__set_check_sum(static_cast<int32_t>(rec.check_sum));
        info.__set_load_addr(static_cast<int32_t>(rec.load_addr));
        info.__set_run_addr(static_cast<int32_t>(rec.run_addr));
        info.__set_spi_access_mode(static_cast<int32_t>(rec.spi_access_mode));
        info.__set_boot_config(static_cast<int32_t>(rec.boot_config));
        info.__set_comments("from_boot");
        _return.images.push_back(info);
      } else {
        LOG(INFO) << "simulate:get FirmwareImg fail idx:" << idx;
      }
    }
  }
  _return.__set_result(true);
  LOG(INFO) << "simulate:get FirmwareImg finish bget:" << (ran ? 1 : 0);
}

void TarvexServicesHandlerSimulate::commitFirmware(std::vector<CommitEvent>& _return,
                                                   const std::vector<CommitEvent>& event) {
  handlerops::commitFirmware(m_command, _return, event);
}

bool TarvexServicesHandlerSimulate::downloadEfuse(const std::string& downloadPath, EfuseType::type type,
                                                  EfuseArea::type area) {
  // Order: command layer present, path resolved, then, for testmode only, the whole internal flash
  // erased, and only after that the file sent.
  if (m_command == nullptr) return false;
  QString path;
  if (!clientInputFile(downloadPath, path)) return false;
  // No flash id and no erase-time wait here: a failed erase ends the call.
  if (type == EfuseType::testmode && m_command->eraseAllFlash(FlashType::internal) != 0) {
    LOG(ERROR) << "eraseAllFlash failed";
    return false;
  }
  return handlerops::sendEfuseFile(m_command, path, type, area);
}

void TarvexServicesHandlerSimulate::dumpEfuse(std::string& _return) {
  if (m_command == nullptr) return;
  // Always the whole eFuse here, also for the family with the 32-byte dump.
  unsigned char buffer[efuse::SIZE] = {};
  // On a failed read _return is cleared, so the caller gets an empty string rather than part of a
  // buffer.
  if (m_command->readEfuse(0, efuse::SIZE, buffer) != 0) {
    LOG(ERROR) << "DumpEfuse failed";
    _return.clear();
    return;
  }
  _return.append(reinterpret_cast<const char*>(buffer), efuse::SIZE);
}

bool TarvexServicesHandlerSimulate::writeEfuse(int32_t offset, int32_t size, const std::string& buffer) {
  return handlerops::writeEfuse(m_command, offset, size, buffer);
}

void TarvexServicesHandlerSimulate::nvds(std::vector<NVDSInfo>& _return, const std::vector<NVDSInfo>& nvds) {
  handlerops::nvds(m_connType, m_usart, m_jlink, _return, nvds);
}

bool TarvexServicesHandlerSimulate::downloadFlash(const std::string& downloadPath, int32_t address,
                                                  FlashType::type type) {
  return handlerops::downloadFlash(m_command, downloadPath, address, type);
}

bool TarvexServicesHandlerSimulate::dumpFlash(int32_t address, int32_t length, FlashType::type type,
                                              const std::string& outputPath) {
  return handlerops::dumpFlash(m_command, address, length, type, outputPath);
}

bool TarvexServicesHandlerSimulate::eraseAllFlash(FlashType::type type) {
  return handlerops::eraseAllFlash(m_command, type);
}

bool TarvexServicesHandlerSimulate::erasePageFlash(int32_t startPage, int32_t endPage, FlashType::type type) {
  return handlerops::erasePageFlash(m_command, startPage, endPage, type);
}

bool TarvexServicesHandlerSimulate::configExternalFlash(const ExternalFlash& exConfig) {
  return handlerops::configExternalFlash(m_command, exConfig);
}

void TarvexServicesHandlerSimulate::getFlashId(std::string& _return, FlashType::type type) {
  handlerops::getFlashId(m_command, _return, type);
}

// Checks run in order: negative start, non-positive size, a window past the 32-bit space, then
// product type. Each failure only logs and returns with chipInfo unchanged.
void TarvexServicesHandlerSimulate::setFlashSize(int64_t startAddr, int32_t size, int16_t productType) {
  if (startAddr < 0) {
    LOG(ERROR) << "start addr error!";
    return;
  }
  if (size <= 0) {
    LOG(ERROR) << "size error!";
    return;
  }
  // A window past the 32-bit address space would wrap every derived address.
  if (!flashWindowFits(startAddr, size)) {
    LOG(ERROR) << "start addr error!,start addr:" << startAddr;
    return;
  }
  LOG(INFO) << "called setFlashSize: startaddr:" << startAddr << " size:" << size;
  LOG(INFO) << "product type: " << productType;
  // The cast to uint16_t turns a negative productType into a large value, so -1 becomes 65535 and
  // is refused; only 0 to 5 pass.
  if (static_cast<uint16_t>(productType) > 5) {
    LOG(ERROR) << "product type error!";
    return;
  }
  // The previous product type is kept so the probe agency is rebuilt only on an actual change;
  // setFlashInfo runs either way.
  const uint32_t before = chipInfo::m_productType;
  chipInfo::m_productType = static_cast<uint32_t>(productType);
  chipInfo::setFlashInfo(static_cast<uint32_t>(startAddr), static_cast<uint32_t>(size));
  if (chipInfo::m_productType != before) m_jlink->updateAgency(static_cast<chipType>(productType));
}

void TarvexServicesHandlerSimulate::setNVDSStartAddr(int32_t startAddr) {
  handlerops::setNVDSStartAddr(m_command, startAddr);
}

void TarvexServicesHandlerSimulate::setNVDSSectors(int32_t sectors) {
  handlerops::setNVDSSectors(m_command, sectors);
}

void TarvexServicesHandlerSimulate::otpOperate(std::vector<OTPInfo>& _return, const std::vector<OTPInfo>& otp) {
  handlerops::otpOperate(m_command, _return, otp);
}

void TarvexServicesHandlerSimulate::quit() { serviceQuit(); }

void TarvexServicesHandlerSimulate::hexFileToBinFile(std::string& _return, const std::string& hexFilePath) {
  // Unlike the device handler, the temporary flat image stays on disk.
  convertHexFileForService(_return, hexFilePath, true);
}

void TarvexServicesHandlerSimulate::binFileToBinFile(std::string& _return, const std::string& oldBinFilePath) {
  convertBinFileForService(_return, oldBinFilePath);
}

// The reset connect comes first. If it fails, a getInfo probe over the serial link may still find
// the boot loader, and -1 is returned only when both fail.
int TarvexServicesHandlerSimulate::uartTryConnectWithReset(const ConnPara& para) {
  if (m_usart->connectWithReset(QString::fromUtf8(para.port.c_str()), para.baudate, para.parity, para.dataBits,
                                para.stopBits, para.FlowControl) != 0) {
    LOG(INFO) << "connectWithReset failed.";
    if (!handlerops::probeBootLoader(m_command, m_usart)) return -1;
  }
  m_command->setConnection(m_usart);
  // The flash speed change, here for every product type.
  unsigned int value = 0;
  // Read-modify-write: a read of 0x001C0000 becomes (0x001C0000 & ~0x00140000) | 0x00080000 =
  // 0x00080000.
  if (m_command->getRegisterValue(kFlashSpeedReg, &value) != 0) {
    // On failure the port is closed and the command layer's link cleared, so no half-configured
    // link stays attached.
    m_usart->disconnect();
    m_command->setConnection(nullptr);
    LOG(INFO) << "getRegisterValue failed.";
    return -1;
  }
  if (m_command->setRegisterValue(kFlashSpeedReg, (value & ~kFlashSpeedClear) | kFlashSpeedSet) != 0) {
    m_usart->disconnect();
    m_command->setConnection(nullptr);
    LOG(INFO) << "setRegisterValue failed.";
    return -1;
  }
  // m_connType is set only after the register write succeeds; m_connected is not touched here.
  m_command->setConnection(m_usart);
  m_connType = 1;
  return 0;
}

// Delegates; on success the shared body writes m_connType through its reference.
int TarvexServicesHandlerSimulate::uartTryConnectDirectly(const ConnPara& para) {
  return handlerops::uartTryConnectDirectly(m_command, m_usart, para, m_connType);
}
