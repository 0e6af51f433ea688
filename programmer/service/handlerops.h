// Service method bodies the device handler and the simulated handler share:
// each takes the device objects it needs, so both answer and log alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "TarvexServices.h"

class Command;
class CUsart;
class cjLinkAgency;

namespace handlerops {

bool setFirmwareImg(Command* command, const ImageInfo& img);
void commitFirmware(Command* command, std::vector<CommitEvent>& _return, const std::vector<CommitEvent>& event);
bool downloadFlash(Command* command, const std::string& downloadPath, int32_t address, FlashType::type type);
bool dumpFlash(Command* command, int32_t address, int32_t length, FlashType::type type,
               const std::string& outputPath);
bool eraseAllFlash(Command* command, FlashType::type type);
bool erasePageFlash(Command* command, int32_t startPage, int32_t endPage, FlashType::type type);
// Without the "start config exflash" line the device handler writes first.
bool configExternalFlash(Command* command, const ExternalFlash& exConfig);
void getFlashId(Command* command, std::string& _return, FlashType::type type);
bool writeEfuse(Command* command, int32_t offset, int32_t size, const std::string& buffer);
// The last step of downloadEfuse: the file to the chip, its ERROR line on failure.
bool sendEfuseFile(Command* command, const QString& path, EfuseType::type type, EfuseArea::type area);
void nvds(int32_t connType, CUsart* usart, cjLinkAgency* agency, std::vector<NVDSInfo>& _return,
          const std::vector<NVDSInfo>& nvds);
void otpOperate(Command* command, std::vector<OTPInfo>& _return, const std::vector<OTPInfo>& otp);
void getUartCom(CUsart* usart, std::vector<std::string>& _return);
void setNVDSStartAddr(Command* command, int32_t startAddr);
void setNVDSSectors(Command* command, int32_t sectors);
// After a failed reset-connect: the reset line may be missing while the boot
// loader still listens, so the serial link is probed with getInfo.
bool probeBootLoader(Command* command, CUsart* usart);
// Opens the port without the reset line and probes the boot loader; on
// success the serial link is the command layer's link and connType is UART.
int uartTryConnectDirectly(Command* command, CUsart* usart, const ConnPara& para, int32_t& connType);

}  // namespace handlerops
