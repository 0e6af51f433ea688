/*
 * Holds the method bodies the service handlers share. Each function takes the command layer,
 * serial link or probe agency as arguments instead of handler state, turns the command layer's
 * zero-for-success status into a bool, and resolves client paths through clientInputFile or
 * clientOutputFile before any device call. Every function with a _return clears it first, so a
 * missing command layer yields an empty result. uartTryConnectDirectly leaves the serial link
 * attached only when its getInfo probe succeeds.
 */
#include "handlerops.h"

#include <QString>

#include <glog/logging.h>

#include "jlink/jlinkagency.h"
#include "link/command.h"
#include "serial/usart.h"
#include "servicepaths.h"

namespace handlerops {

bool setFirmwareImg(Command* command, const ImageInfo& img) {
  return command != nullptr && command->setImgInfo(img) == 0;
}

void commitFirmware(Command* command, std::vector<CommitEvent>& _return, const std::vector<CommitEvent>& event) {
  _return.clear();
  if (command != nullptr) command->commitFirmware(_return, event);
}

bool downloadFlash(Command* command, const std::string& downloadPath, int32_t address, FlashType::type type) {
  if (command == nullptr) return false;
  QString path;
  if (!clientInputFile(downloadPath, path)) return false;
  // No power-control pin on this road.
  return command->downloadFlash(path, static_cast<uint32_t>(address), type, 255, 255, 255) == 0;
}

bool dumpFlash(Command* command, int32_t address, int32_t length, FlashType::type type,
               const std::string& outputPath) {
  if (command == nullptr) return false;
  QString path;
  if (!clientOutputFile(outputPath, path)) return false;
  // Address and length are converted to unsigned 32-bit, so -1 becomes 0xFFFFFFFF.
  return command->dumpFlash(static_cast<uint32_t>(address), static_cast<uint32_t>(length), type, path) == 0;
}

bool eraseAllFlash(Command* command, FlashType::type type) {
  return command != nullptr && command->eraseAllFlash(type) == 0;
}

bool erasePageFlash(Command* command, int32_t startPage, int32_t endPage, FlashType::type type) {
  return command != nullptr &&
         command->erasePageFlash(static_cast<uint32_t>(startPage), static_cast<uint32_t>(endPage), type) == 0;
}

bool configExternalFlash(Command* command, const ExternalFlash& exConfig) {
  return command != nullptr && command->cofigExternalFlash(exConfig) == 0;
}

void getFlashId(Command* command, std::string& _return, FlashType::type type) {
  _return.clear();
  // The size the command layer reports is discarded; only the id string is returned.
  unsigned int size = 0;
  if (command != nullptr) command->getFlashId(_return, size, type);
}

bool writeEfuse(Command* command, int32_t offset, int32_t size, const std::string& buffer) {
  if (command == nullptr) return false;
  // The size decides how many bytes go to the chip: a buffer that cannot
  // cover it is refused, a longer one is cut to it.
  if (size <= 0 || buffer.size() < static_cast<size_t>(size)) {
    LOG(ERROR) << "writeEfuse failed";
    return false;
  }
  // Example: size 4 with a 6-byte buffer sends the first 4 bytes.
  std::vector<unsigned char> bytes(buffer.begin(), buffer.begin() + size);
  if (command->writeEfuse(static_cast<unsigned long>(static_cast<int64_t>(offset)),
                          static_cast<unsigned long>(static_cast<int64_t>(size)), bytes.data()) != 0) {
    LOG(ERROR) << "writeEfuse failed";
    return false;
  }
  return true;
}

bool sendEfuseFile(Command* command, const QString& path, EfuseType::type type, EfuseArea::type area) {
  // command must be non-null here; the caller checks it first.
  if (command->downloadEfuse(path, type, area) == 0) return true;
  LOG(ERROR) << "jlinkDownloadEfuse failed";
  return false;
}

void nvds(int32_t connType, CUsart* usart, cjLinkAgency* agency, std::vector<NVDSInfo>& _return,
          const std::vector<NVDSInfo>& nvds) {
  _return.clear();
  // Only the two link types do anything; any other connType, -1 included, returns the cleared
  // vector, and the serial path's own status is not checked.
  if (connType == ConnType::UART)
    usart->usartNVDS(_return, nvds);
  else if (connType == ConnType::SWD && agency->jlinkNVDS(_return, nvds) != 0 && _return.empty())
    // A batch that answers nothing at all: the probe is gone or the stub does not answer.
    LOG(ERROR) << "nvds: the probe link answered no record";
}

void otpOperate(Command* command, std::vector<OTPInfo>& _return, const std::vector<OTPInfo>& otp) {
  _return.clear();
  if (command != nullptr) command->operateOTP(_return, otp);
}

void getUartCom(CUsart* usart, std::vector<std::string>& _return) {
  LOG(INFO) << "enter getUartCom";
  _return.clear();
  usart->getComs(_return);
}

void setNVDSStartAddr(Command* command, int32_t startAddr) {
  // command must be non-null for this and setNVDSSectors.
  command->setNVDSStartAddr(static_cast<uint32_t>(startAddr));
}

void setNVDSSectors(Command* command, int32_t sectors) { command->setNVDSSectors(static_cast<uint32_t>(sectors)); }

bool probeBootLoader(Command* command, CUsart* usart) {
  // The link is attached before getInfo and stays attached when the probe fails; the caller
  // decides what follows.
  command->setConnection(usart);
  ChipInfo probe;
  if (command->getInfo(probe) != 0) {
    LOG(INFO) << "getInfo failed.";
    return false;
  }
  LOG(INFO) << "getInfo successed.";
  return true;
}

int uartTryConnectDirectly(Command* command, CUsart* usart, const ConnPara& para, int32_t& connType) {
  if (usart->connect(QString::fromUtf8(para.port.c_str()), para.baudate, para.parity, para.dataBits, para.stopBits,
                     para.FlowControl) != 0)
    return -1;
  // Attached before getInfo because the probe goes through the command layer; on failure both the
  // port and the link are dropped.
  command->setConnection(usart);
  ChipInfo probe;
  if (command->getInfo(probe) != 0) {
    usart->disconnect();
    command->setConnection(nullptr);
    LOG(INFO) << "getInfo failed.";
    return -1;
  }
  command->setConnection(usart);
  connType = ConnType::UART;
  return 0;
}

}  // namespace handlerops
