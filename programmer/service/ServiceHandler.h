// The remote programming service on a real chip: each method maps onto the
// command layer, the serial link or the probe agency.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TarvexServices.h"

class Command;
class CUsart;
class cjLinkAgency;

// Implements the whole TarvexServicesIf interface; copy construction and assignment are deleted,
// so a handler's device pointers cannot be duplicated by copying it.
class TarvexServicesHandler : virtual public TarvexServicesIf {
 public:
  TarvexServicesHandler();
  // Tests hand in a serial link over their own line; the handler owns it.
  explicit TarvexServicesHandler(std::unique_ptr<CUsart> usart);
  ~TarvexServicesHandler() override;
  TarvexServicesHandler(const TarvexServicesHandler&) = delete;
  TarvexServicesHandler& operator=(const TarvexServicesHandler&) = delete;

  // Methods with a structured result write it into _return, the convention of the generated
  // interface; the others report success as bool or return nothing.
  void getUartCom(std::vector<std::string>& _return) override;
  void getUartandUSBCom(std::vector<std::string>& _return, const ConnPara& para, bool onlyUSB,
                        int16_t detectTime) override;
  void getDeviceSN(std::vector<int64_t>& _return) override;
  void getInfo(ChipInfo& _return) override;
  bool connect(ConnType::type ct, const ConnPara& para) override;
  bool disconnect(ConnType::type ct) override;
  bool isConnectd() override;
  bool downloadFirmware(const std::string& downloadPath) override;
  bool selectFirmwareImg(const ImageInfo& img) override;
  bool setFirmwareImg(const ImageInfo& img) override;
  void getFirmwareImg(ChipImage& _return) override;
  void commitFirmware(std::vector<CommitEvent>& _return, const std::vector<CommitEvent>& event) override;
  bool downloadEfuse(const std::string& downloadPath, EfuseType::type type, EfuseArea::type area) override;
  void dumpEfuse(std::string& _return) override;
  bool writeEfuse(int32_t offset, int32_t size, const std::string& buffer) override;
  void nvds(std::vector<NVDSInfo>& _return, const std::vector<NVDSInfo>& nvds) override;
  bool downloadFlash(const std::string& downloadPath, int32_t address, FlashType::type type) override;
  bool dumpFlash(int32_t address, int32_t length, FlashType::type type, const std::string& outputPath) override;
  bool eraseAllFlash(FlashType::type type) override;
  bool erasePageFlash(int32_t startPage, int32_t endPage, FlashType::type type) override;
  bool configExternalFlash(const ExternalFlash& exConfig) override;
  void getFlashId(std::string& _return, FlashType::type type) override;
  void setFlashSize(int64_t startAddr, int32_t size, int16_t productType) override;
  void setNVDSStartAddr(int32_t startAddr) override;
  void setNVDSSectors(int32_t sectors) override;
  void otpOperate(std::vector<OTPInfo>& _return, const std::vector<OTPInfo>& otp) override;
  void quit() override;
  void hexFileToBinFile(std::string& _return, const std::string& hexFilePath) override;
  void binFileToBinFile(std::string& _return, const std::string& oldBinFilePath) override;
  bool downloadBTFlash(const btConfigInfo& config) override;
  bool BTTranceferConfig(const ConnPara& para, int8_t enable) override;

  // Outside the service interface: two ways to open the serial link that report an int status
  // instead of a bool, callable directly on the handler.
  int uartTryConnectWithReset(const ConnPara& para);
  int uartTryConnectDirectly(const ConnPara& para);

  // For tests: the link type and the device objects.
  int32_t connType() const { return m_connType; }
  // Each accessor hands back the stored pointer as it is, nullptr while the field still holds its
  // default.
  Command* command() const { return m_command; }
  CUsart* usart() const { return m_usart; }
  cjLinkAgency* agency() const { return m_jlink; }

 private:
  // The probe agency, serial link and command layer; all three start as nullptr in this
  // declaration.
  cjLinkAgency* m_jlink = nullptr;
  CUsart* m_usart = nullptr;
  Command* m_command = nullptr;
  // The active link type; -1 is the starting value, before any connection is recorded.
  int32_t m_connType = -1;
};
