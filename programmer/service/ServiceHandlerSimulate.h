// A second implementation of the service that answers the connection and
// identification methods itself, without opening a link; the device methods
// run as the device handler's do. Nothing in the program builds it; it stays
// abstract (the serial-port, probe and Bluetooth listings are left to a
// subclass).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TarvexServices.h"
#include "fileoperate/imagerecords.h"

class Command;
class CUsart;
class cjLinkAgency;

// Whether a flash window of sizeKB from startAddr lies inside the 32-bit
// address space; setFlashSize refuses the rest.
bool flashWindowFits(int64_t startAddr, int32_t sizeKB);

class TarvexServicesHandlerSimulate : virtual public TarvexServicesIf {
 public:
  TarvexServicesHandlerSimulate();
  // Tests hand in a serial link over their own line; the handler owns it.
  explicit TarvexServicesHandlerSimulate(std::unique_ptr<CUsart> usart);
  ~TarvexServicesHandlerSimulate() override;
  TarvexServicesHandlerSimulate(const TarvexServicesHandlerSimulate&) = delete;
  TarvexServicesHandlerSimulate& operator=(const TarvexServicesHandlerSimulate&) = delete;

  void getUartCom(std::vector<std::string>& _return) override;
  void getUartandUSBCom(std::vector<std::string>& _return, const ConnPara& para, bool onlyUSB,
                        int16_t detectTime) override = 0;
  void getDeviceSN(std::vector<int64_t>& _return) override = 0;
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
  bool downloadBTFlash(const btConfigInfo& config) override = 0;
  bool BTTranceferConfig(const ConnPara& para, int8_t enable) override = 0;

  int uartTryConnectWithReset(const ConnPara& para);
  int uartTryConnectDirectly(const ConnPara& para);

 protected:
  Command* m_command;
  cjLinkAgency* m_jlink;
  CUsart* m_usart;
  int32_t m_connType;
  bool m_connected;
  std::map<int32_t, tagImgInfo> m_imageTable;
};
