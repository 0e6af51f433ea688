#ifndef TARVEX_LINK_COMMAND_H
#define TARVEX_LINK_COMMAND_H

#include "fileoperate/imagerecords.h"
#include "tarvex_types.h"

#include <QString>

#include <string>
#include <vector>

class Connection;
class cCmdOperateBase;

// The chip's boot information at the flash start: which firmware the ROM starts.
struct tagBootInfo {
    unsigned int bin_size = 0;
    unsigned int check_sum = 0;
    unsigned int load_addr = 0;
    unsigned int run_addr = 0;
    unsigned int spi_access_mode = 0;
    unsigned int boot_config = 0;
};

// An image-table record as the service record, under the given table index.
ImageInfo recordToImageInfo(const tagImgInfo& r, int index);

// The command layer: every device operation as a short sequence of command
// frames over a borrowed link. 0 success, negative failure.
class Command
{
public:
    Command();
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    void setConnection(Connection* conn);

    int getInfo(ChipInfo& info);
    int reset();
    int getRegisterValue(unsigned int address, unsigned int* value);
    int setRegisterValue(unsigned int address, unsigned int value);
    int modifyFlashSpeed();

    // eFuse: forwarded to the chip family's operator (commandefuse.cpp).
    int readEfuse(unsigned long offset, unsigned long length, unsigned char* data);
    int writeEfuse(unsigned long offset, unsigned long length, unsigned char* data);
    int downloadEfuse(const QString& path, EfuseType::type type, EfuseArea::type area);

    void setNVDSStartAddr(unsigned int start);
    void setNVDSSectors(unsigned int sectors);

    // System configuration area: boot information and the ten-entry image table.
    int setBootInfo(tagBootInfo info);
    int getBootInfoBySystemConfig(tagBootInfo& info);
    int getImgInfo(ChipImage& image);
    int getImgInfoByIndex(int index, tagImgInfo& entry);
    int setImgInfo(const ImageInfo& info);
    int setImgInfo(unsigned int address, unsigned char* entry);
    int deleteFirmware(int index);
    int isAddrValid(unsigned int start, unsigned int end, const ChipImage& image, bool checkNvds);
    bool isAddressInSCA(unsigned int address);
    int downloadFlashSCA(unsigned int length, unsigned char* data, unsigned int address, unsigned int offset);
    int resetRunFirmware(const ImageInfo& info);
    int resetRunFirmware(unsigned char* bootInfo);

    // Firmware download: an after-build or signed image as a new image-table entry.
    int downloadFirmware(const QString& path);
    int getFirmwareInfo(bool* isSigned, const unsigned char* bytes, const unsigned int& size, unsigned char* info);
    int firmwareProgramStart(const unsigned char* record);
    int firmwareProgramFlash(unsigned int address, unsigned int size, const unsigned char* bytes);
    int firmwareProgramEnd(unsigned char kind, unsigned int sum);

    // Flash operations: internal, external (after cofigExternalFlash) and the BT core's flash.
    int cofigExternalFlash(const ExternalFlash& config);
    int eraseAllFlash(FlashType::type type);
    int erasePageFlash(unsigned int first, unsigned int last, FlashType::type type);
    int flashProgramStart(unsigned int address, unsigned int count, FlashType::type type);
    int flashProgramFlash(unsigned int address, unsigned int count, const unsigned char* bytes, FlashType::type type);
    int flashProgramEnd(unsigned int sum, FlashType::type type);
    int downloadFlashUSER(unsigned int size, unsigned char* bytes, unsigned int address, unsigned int offset,
                          FlashType::type type);
    int downloadFlash(const QString& path, unsigned int address, FlashType::type type, unsigned char pinType,
                      unsigned char pin, unsigned char level);
    int dumpFlash(unsigned int address, unsigned int count, FlashType::type type, unsigned char* area);
    int dumpFlash(unsigned int address, unsigned int count, FlashType::type type, const QString& path);
    int getFlashId(std::string& id, unsigned int& size, FlashType::type type);
    int getBootInfo(tagBootInfo& info);

    // The Bluetooth core's own flash, through the main chip's DFU stub.
    int downloadFlashBT(unsigned int size, unsigned char* bytes, unsigned int start, unsigned int offset,
                        unsigned char pinType, unsigned char pin, unsigned char level);
    static unsigned int crc32Ver2(unsigned int crc, const unsigned char* bytes, unsigned int n);
    int btPowerCtrlPinParse(unsigned char& type, unsigned char& pin, unsigned char& level);

    // Batches from the service: commit events on the image table, OTP items.
    int commitFirmware(std::vector<CommitEvent>& results, const std::vector<CommitEvent>& events);
    int operateOTP(std::vector<OTPInfo>& results, const std::vector<OTPInfo>& requests);
    int OTPWrite(unsigned int address, unsigned int n, unsigned char* data);
    int OTPRead(unsigned int address, unsigned int& n, unsigned char* destination);
    int OTPErase(unsigned int address, unsigned int n);

private:
    int readScaTable(unsigned int address, unsigned short length, unsigned char* reply, unsigned short room);
    int writeSca(unsigned int address, const unsigned char* data, unsigned int length, unsigned short room);
    int acceptBootInfo(const unsigned char* bytes, tagBootInfo& info, bool hexAreaSize);
    int resendExternalConfig(FlashType::type type);
    int sendProgramPieces(unsigned char code, unsigned int address, unsigned int size, const unsigned char* bytes);
    int downloadFlashArea(unsigned int size, unsigned char* bytes, unsigned int address);

    Connection* m_connection = nullptr;
    ExternalFlash m_externalFlash;
    cCmdOperateBase* m_efuseOperator = nullptr;
};

#endif
