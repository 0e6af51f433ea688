/*
 * Serves the programmer's remote calls, owning a Command, a J-Link agency and a serial link.
 * connect opens UART or SWD, starts the chip's stub and attaches that link to the Command. Most
 * flash, image, eFuse and OTP calls then go to that Command, either directly or through
 * handlerops. m_connType records which link is open, and nvds is routed by it. setFlashSize
 * rewrites the global chip settings that the connect and stub paths branch on, so it must run
 * before connect.
 */
#include "ServiceHandler.h"

#include <unistd.h>

#include <cstring>
#include <memory>

#include <QDir>
#include <QMap>
#include <QString>

#include <glog/logging.h>

#include "ServiceHandlerSimulate.h"
#include "chipInfo/chipinfo.h"
#include "fileoperate/binfileoperate.h"
#include "fileoperate/configfileoperate.h"
#include "handlerops.h"
#include "jlink/jlinkagency.h"
#include "jlink/jlinkoperate.h"
#include "link/command.h"
#include "link/efuseprofile.h"
#include "link/sleeper.h"
#include "serial/usart.h"
#include "serviceconvert.h"
#include "servicepaths.h"
#include "servicequit.h"

namespace {

// Caps both the probe query and the loop that lists probes.
constexpr unsigned int kMaxProbes = 10;
// Largest size that setFlashSize accepts.
constexpr int kMaxFlashKB = 51200;
// The erase-time wait leaves this many seconds to the erase itself.
constexpr int kEraseLeadSeconds = 4;
constexpr size_t kWorkDirRoom = 256;
// Separator line in the probe list log.
const char kHyphens[] = "---------------------------------------------------------------";

QString portName(const std::string& port) { return QString::fromUtf8(port.c_str()); }

}  // namespace

// The default handler builds its own serial link.
TarvexServicesHandler::TarvexServicesHandler() : TarvexServicesHandler(std::make_unique<CUsart>()) {}

// Takes the serial link from the unique_ptr; the destructor deletes it together with the agency
// and the Command. An m_connType of -1 means no link is open.
TarvexServicesHandler::TarvexServicesHandler(std::unique_ptr<CUsart> usart) {
  m_command = new Command();
  m_jlink = new cjLinkAgency("BLE");
  m_usart = usart.release();
  m_connType = -1;
  LOG(INFO) << "Hello Tarvex thrift";
}

TarvexServicesHandler::~TarvexServicesHandler() {
  delete m_jlink;
  delete m_usart;
  delete m_command;
}

// ---- state and connection ----

bool TarvexServicesHandler::connect(ConnType::type ct, const ConnPara& para) {
  // UART tries a reset connect with a boot-loader fallback; SWD connects the probe and starts its
  // stub. Any other type returns false.
  LOG(INFO) << "enter connect";
  if (ct == ConnType::UART) {
    LOG(INFO) << "Try connect usart with reset";
    if (uartTryConnectWithReset(para) != 0) {
      LOG(ERROR) << "connect usart with reset fail";
      return false;
    }
    LOG(INFO) << "Successfully connect usart with reset";
    return true;
  }
  if (ct != ConnType::SWD) return false;

  // Keeps the low 32 bits of the SN, so 0x100000005 becomes 5.
  unsigned int serial = static_cast<uint32_t>(static_cast<uint64_t>(para.deviceSN));
  if (m_jlink->connect(para.speed, serial, true) != 0) {
    LOG(ERROR) << "failed to connect to jlink";
    return false;
  }
  // The probe is the link from here on, also when the stub start fails.
  m_connType = ConnType::SWD;
  m_command->setConnection(m_jlink);
  LOG(INFO) << "Successfully connect to jlink.";
  if (m_jlink->gotoDFU() != 0) {
    LOG(ERROR) << "failed to go to dfu";
    return false;
  }
  // Only CHIP_TARVEX changes the flash speed; if that fails the Command is left with no link.
  if (chipInfo::m_productType != CHIP_TARVEX) return true;
  if (m_command->modifyFlashSpeed() == 0) return true;
  m_command->setConnection(nullptr);
  LOG(ERROR) << "modify speed failed.";
  return false;
}

// A -31 from the reset connect means the chip does not match the selected type and ends here. Any
// other failure falls back to probeBootLoader, and only its failure ends the connect.
int TarvexServicesHandler::uartTryConnectWithReset(const ConnPara& para) {
  int rc = m_usart->connectWithReset(portName(para.port), para.baudate, para.parity, para.dataBits, para.stopBits,
                                     para.FlowControl);
  if (rc != 0) {
    LOG(INFO) << "connectWithReset failed.";
    if (rc == -31) {
      LOG(ERROR) << "select chip did not match.";
      return -1;
    }
    if (!handlerops::probeBootLoader(m_command, m_usart)) return -1;
  }
  m_command->setConnection(m_usart);
  // A failed speed change closes the port and detaches the Command, so no half-set-up UART link is
  // left behind.
  if (chipInfo::m_productType == CHIP_TARVEX && m_command->modifyFlashSpeed() != 0) {
    m_usart->disconnect();
    m_command->setConnection(nullptr);
    LOG(ERROR) << "modify speed failed.";
    return -1;
  }
  m_command->setConnection(m_usart);
  m_connType = ConnType::UART;
  return 0;
}

int TarvexServicesHandler::uartTryConnectDirectly(const ConnPara& para) {
  return handlerops::uartTryConnectDirectly(m_command, m_usart, para, m_connType);
}

bool TarvexServicesHandler::disconnect(ConnType::type ct) {
  LOG(INFO) << "enter disconnect";
  // Cleared first, whatever the type and the outcome; an unknown type returns false.
  m_connType = -1;
  if (ct == ConnType::UART) {
    if (m_usart->disconnect() == 0) {
      LOG(INFO) << "usart disconnect finished";
      return true;
    }
    LOG(INFO) << "usart disconnect failed";
    return false;
  }
  if (ct == ConnType::SWD) {
    if (m_jlink->disconnect() == 0) {
      LOG(INFO) << "swd disconnect finished";
      return true;
    }
    LOG(INFO) << "swd disconnect failed";
    return false;
  }
  return false;
}

// Counts as connected only when the Command answers an info request; the answer itself is thrown
// away.
bool TarvexServicesHandler::isConnectd() {
  ChipInfo probe;
  return m_command->getInfo(probe) == 0;
}

void TarvexServicesHandler::getInfo(ChipInfo& _return) { _return.__set_success(m_command->getInfo(_return) == 0); }

void TarvexServicesHandler::quit() { serviceQuit(); }

// ---- discovery and chip set-up ----

void TarvexServicesHandler::getUartCom(std::vector<std::string>& _return) {
  handlerops::getUartCom(m_usart, _return);
}

// onlyUSB and detectTime are ignored. The search runs DETECT_PASSES passes with DETECT_PAUSE_MS
// between them, so it takes at least 10 s.
void TarvexServicesHandler::getUartandUSBCom(std::vector<std::string>& _return, const ConnPara& para, bool onlyUSB,
                                             int16_t detectTime) {
  (void)onlyUSB;
  (void)detectTime;
  LOG(INFO) << "enter get Uart and USB Com";
  _return.clear();
  m_usart->getComsAutoDetect(_return, para.baudate, para.parity, para.dataBits, para.stopBits, para.FlowControl);
}

void TarvexServicesHandler::getDeviceSN(std::vector<int64_t>& _return) {
  LOG(INFO) << "enter get jlink sn";
  _return.clear();
  std::vector<JLINKARM_EMU_CONNECT_INFO> probes;
  // A failed query and an empty list both leave _return empty; only the first is logged as an
  // error.
  if (m_jlink->getEmulators(probes, kMaxProbes) < 0) {
    LOG(ERROR) << "get device failed.";
    return;
  }
  if (probes.empty()) {
    LOG(WARNING) << "did not find device";
    return;
  }
  LOG(INFO) << kHyphens;
  LOG(INFO) << "get device count: " << probes.size();
  LOG(INFO) << "get device list:";
  LOG(INFO) << kHyphens;
  LOG(INFO) << "No.\tProduct\t\t\tS/N\t";
  // Serial numbers are widened to int64 unchanged.
  for (size_t i = 0; i < probes.size() && i < kMaxProbes; ++i) {
    const uint32_t sn = probes[i].SerialNumber;
    _return.push_back(static_cast<int64_t>(sn));
    LOG(INFO) << "No." << i << " product:" << probeProductName(probes[i]) << " S/N:" << sn;
  }
}

// Checks run in this order: address, size, the 32-bit window, then product type. Nothing global
// changes until all of them pass.
void TarvexServicesHandler::setFlashSize(int64_t startAddr, int32_t size, int16_t productType) {
  if (startAddr < 0) {
    LOG(ERROR) << "start addr error!,start addr:" << startAddr;
    return;
  }
  if (size < 1 || size > kMaxFlashKB) {
    LOG(ERROR) << "size error!,size:" << size;
    return;
  }
  // A window past the 32-bit address space would wrap every derived address.
  if (!flashWindowFits(startAddr, size)) {
    LOG(ERROR) << "start addr error!,start addr:" << startAddr;
    return;
  }
  LOG(INFO) << "called setFlashSize: startaddr:" << startAddr << " size:" << size;
  LOG(INFO) << "product type: " << productType;
  // Compared as uint16, so a negative type such as -1 becomes 65535 and is refused.
  if (static_cast<uint16_t>(productType) > 5) {
    LOG(ERROR) << "product type error!";
    return;
  }
  const uint32_t before = chipInfo::m_productType;
  chipInfo::m_productType = static_cast<uint32_t>(productType);
  // CHIP_TARVEX reserves no NVDS tail; every other type reserves one sector.
  chipInfo::NVDS_TAIL_RESERVED = productType == CHIP_TARVEX ? 0 : chipInfo::NVDS_SECTOR_SIZE;
  chipInfo::setFlashInfo(static_cast<uint32_t>(startAddr), static_cast<uint32_t>(size));
  // The agency is rebuilt only when the product type actually changed.
  if (chipInfo::m_productType != before) m_jlink->updateAgency(static_cast<chipType>(productType));
}

void TarvexServicesHandler::setNVDSStartAddr(int32_t startAddr) {
  handlerops::setNVDSStartAddr(m_command, startAddr);
}

void TarvexServicesHandler::setNVDSSectors(int32_t sectors) { handlerops::setNVDSSectors(m_command, sectors); }

// ---- firmware image and flash ----

bool TarvexServicesHandler::downloadFirmware(const std::string& downloadPath) {
  QString path;
  // A client path that clientInputFile refuses ends the call with false.
  if (!clientInputFile(downloadPath, path)) return false;
  return m_command->downloadFirmware(path) == 0;
}

bool TarvexServicesHandler::selectFirmwareImg(const ImageInfo& img) { return m_command->resetRunFirmware(img) == 0; }

bool TarvexServicesHandler::setFirmwareImg(const ImageInfo& img) { return handlerops::setFirmwareImg(m_command, img); }

// Sets result false only when the image table cannot be read. When the table is empty, one entry
// is built from the boot information, stored with setImgInfo, and listed only if storing succeeds.
// The result is true even if nothing could be listed.
void TarvexServicesHandler::getFirmwareImg(ChipImage& _return) {
  if (m_command->getImgInfo(_return) != 0) {
    _return.__set_result(false);
    return;
  }
  if (!_return.images.empty()) {
    _return.__set_result(true);
    return;
  }
  // An empty table: the boot information describes the image that runs.
  tagBootInfo boot;
  if (m_command->getBootInfo(boot) == 0) {
    ImageInfo entry;
    entry.index = 0;
    entry.pattern = 0x565A;
    entry.version = 1;
    entry.bin_size = static_cast<int32_t>(boot.bin_size);
    entry.check_sum = static_cast<int32_t>(boot.check_sum);
    entry.load_addr = static_cast<int32_t>(boot.load_addr);
    entry.run_addr = static_cast<int32_t>(boot.run_addr);
    entry.spi_access_mode = static_cast<int32_t>(boot.spi_access_mode);
    entry.boot_config = static_cast<int32_t>(boot.boot_config);
    entry.comments = "from_boot";
    if (m_command->setImgInfo(entry) == 0) _return.images.push_back(entry);
  }
  _return.__set_result(true);
}

void TarvexServicesHandler::commitFirmware(std::vector<CommitEvent>& _return, const std::vector<CommitEvent>& event) {
  handlerops::commitFirmware(m_command, _return, event);
}

bool TarvexServicesHandler::downloadFlash(const std::string& downloadPath, int32_t address, FlashType::type type) {
  return handlerops::downloadFlash(m_command, downloadPath, address, type);
}

bool TarvexServicesHandler::dumpFlash(int32_t address, int32_t length, FlashType::type type,
                                      const std::string& outputPath) {
  return handlerops::dumpFlash(m_command, address, length, type, outputPath);
}

bool TarvexServicesHandler::eraseAllFlash(FlashType::type type) { return handlerops::eraseAllFlash(m_command, type); }

bool TarvexServicesHandler::erasePageFlash(int32_t startPage, int32_t endPage, FlashType::type type) {
  return handlerops::erasePageFlash(m_command, startPage, endPage, type);
}

bool TarvexServicesHandler::configExternalFlash(const ExternalFlash& exConfig) {
  LOG(INFO) << "start config exflash";
  return handlerops::configExternalFlash(m_command, exConfig);
}

void TarvexServicesHandler::getFlashId(std::string& _return, FlashType::type type) {
  handlerops::getFlashId(m_command, _return, type);
}

// ---- eFuse, NVDS, OTP, conversions, Bluetooth ----

bool TarvexServicesHandler::downloadEfuse(const std::string& downloadPath, EfuseType::type type,
                                          EfuseArea::type area) {
  QString path;
  if (!clientInputFile(downloadPath, path)) return false;
  // testmode first logs the flash ID and erases the whole internal flash. If the erase fails, only
  // the three TARVEX types go on, after waiting out the erase time listed for that ID.
  if (type == EfuseType::testmode) {
    std::string id;
    unsigned int size = 1024;
    if (m_command->getFlashId(id, size, FlashType::internal) != 0) LOG(ERROR) << "get flash id failed!";
    LOG(INFO) << "flash " << id;
    if (m_command->eraseAllFlash(FlashType::internal) != 0) {
      LOG(ERROR) << "eraseAllFlash failed";
      const uint32_t pt = chipInfo::m_productType;
      if (pt != CHIP_TARVEX && pt != CHIP_TARVEX2 && pt != CHIP_TARVEX2BT) return false;
      char cwd[kWorkDirRoom];
      if (getcwd(cwd, sizeof cwd) == nullptr) {
        LOG(ERROR) << "get dfu path failed";
        return false;
      }
      const QString listPath = QDir::toNativeSeparators(QString::fromLocal8Bit(cwd) + "/config/flash_id.json");
      LOG(INFO) << "config path: " << listPath.toLocal8Bit().constData();
      QMap<std::string, exflashInfo> flashes;
      vzConfigFileOperate().getExFlashInfo(flashes, listPath);
      auto it = flashes.find(id);
      // An ID missing from the list ends the download with false.
      if (it == flashes.end()) return false;
      const int eraseTime = static_cast<int>(it->eraseTime);
      LOG(INFO) << "erasetime:" << eraseTime;
      if (eraseTime < kEraseLeadSeconds) return false;
      LOG(INFO) << "erase wait:" << id;
      // Sleeps eraseTime - kEraseLeadSeconds + 1 times: an erase time of 10 gives n from 6 down to
      // 0, so 7 seconds. The eFuse file is sent afterwards.
      for (int n = eraseTime - kEraseLeadSeconds; n >= 0; --n) {
        LOG(INFO) << "erase wait " << n << "(s).";
        sleepMs(1000);
      }
    }
  }
  return handlerops::sendEfuseFile(m_command, path, type, area);
}

void TarvexServicesHandler::dumpEfuse(std::string& _return) {
  // CHIP_ZENTA reads efuse::ZENTA_READ bytes and every other type efuse::SIZE; the buffer is sized
  // for the latter.
  const unsigned int n = chipInfo::m_productType == CHIP_ZENTA ? efuse::ZENTA_READ : efuse::SIZE;
  unsigned char buffer[efuse::SIZE] = {};
  if (m_command->readEfuse(0, n, buffer) != 0) {
    LOG(ERROR) << "DumpEfuse failed";
    _return.clear();
    return;
  }
  _return.append(reinterpret_cast<const char*>(buffer), n);
}

bool TarvexServicesHandler::writeEfuse(int32_t offset, int32_t size, const std::string& buffer) {
  return handlerops::writeEfuse(m_command, offset, size, buffer);
}

void TarvexServicesHandler::nvds(std::vector<NVDSInfo>& _return, const std::vector<NVDSInfo>& nvds) {
  // Gets the current link type and both links, rather than the Command.
  handlerops::nvds(m_connType, m_usart, m_jlink, _return, nvds);
}

void TarvexServicesHandler::otpOperate(std::vector<OTPInfo>& _return, const std::vector<OTPInfo>& otp) {
  handlerops::otpOperate(m_command, _return, otp);
}

void TarvexServicesHandler::hexFileToBinFile(std::string& _return, const std::string& hexFilePath) {
  convertHexFileForService(_return, hexFilePath, false);
}

void TarvexServicesHandler::binFileToBinFile(std::string& _return, const std::string& oldBinFilePath) {
  convertBinFileForService(_return, oldBinFilePath);
}

bool TarvexServicesHandler::downloadBTFlash(const btConfigInfo& config) {
  LOG(INFO) << "download bt";
  const QString name = QString::fromUtf8(config.btName.c_str());
  // Lowercase hex with no prefix: 0x1A2B gives "1a2b", and 0 gives "0".
  const QString addr = QString::number(static_cast<qulonglong>(config.btAddress), 16);
  LOG(INFO) << "bt name:" << name.toUtf8().constData() << " bt addr:" << addr.toUtf8().constData();
  QString path;
  if (!clientInputFile(config.downloadPath, path)) return false;
  // The file is changed only when a name is given or the address is nonzero; otherwise it is
  // downloaded as it is.
  if (!name.isEmpty() || (!addr.isEmpty() && addr != "0")) {
    if (!vzBinFileOperate::modifyBTNameAddr(path, name, addr)) {
      LOG(ERROR) << "file config name/address fail";
      return false;
    }
  }
  // The address is cut to 32 bits, and each power-control field is cut to one byte.
  return m_command->downloadFlash(path, static_cast<uint32_t>(static_cast<uint64_t>(config.downLoadAddress)),
                                  FlashType::bt, static_cast<unsigned char>(config.powerCtl.type),
                                  static_cast<unsigned char>(config.powerCtl.pin),
                                  static_cast<unsigned char>(config.powerCtl.level)) == 0;
}

// Ignores both arguments and always returns false.
bool TarvexServicesHandler::BTTranceferConfig(const ConnPara& para, int8_t enable) {
  (void)para;
  (void)enable;
  LOG(INFO) << "bt trance";
  return false;
}
