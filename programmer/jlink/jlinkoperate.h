// The generic probe link: probe listing and selection, connecting, core
// control, memory access, chip identification and file download. No mailbox:
// the chip classes add that together with their DFU stub start.
#ifndef TARVEX_JLINK_JLINKOPERATE_H
#define TARVEX_JLINK_JLINKOPERATE_H

#include "jlink/jlinkoperatebase.h"

#include <string>

// Result codes of the probe primitives beyond 0, -1 and -2.
namespace jlinkResult {
constexpr int PROBE_NOT_OPEN = -13;     // or the requested probe cannot be selected or opened
constexpr int NOT_CONNECTED = -14;      // probe open, no target
constexpr int CORE_NOT_HALTED = -15;
}

// Fixed connection parameters.
namespace jlinkConfig {
constexpr const char* DEVICE = "Cortex-M4";
constexpr const char* PROJECT_FILE = "Tarvex.jlink";
constexpr unsigned int COMMAND_BUFFER = 256;
constexpr int PROBE_LIST_CAPACITY = 50;
constexpr uint32_t CONNECTED_PROBE_ADDRESS = 0x01007000;  // one byte read tells a target is there
constexpr unsigned int RESET_PIN_LOW_MS = 800;
constexpr unsigned int RESET_PIN_SETTLE_MS = 80;
constexpr int REG_SP = 13;
constexpr int REG_MSP = 17;
// Chip identification: the words are read in this order, each once; only a
// Zenta answers at the first, so the other families' word is read only when
// the first names no family.
constexpr uint32_t ZENTA_ID_ADDRESS = 0x204;
constexpr uint32_t CHIP_ID_ADDRESS = 0x45004;
constexpr uint32_t IDENTIFICATION_ORDER[] = {ZENTA_ID_ADDRESS, CHIP_ID_ADDRESS};
constexpr int HALT_REQUESTS = 100;
constexpr unsigned int HALT_WAIT_MS = 10;
}

// The product name of a probe record, never read beyond its 32 bytes.
std::string probeProductName(const JLINKARM_EMU_CONNECT_INFO& info);

class cjLinkOperate : public cjLinkOperateBase
{
public:
    cjLinkOperate() = default;
    // Leaves the probe open; the chip classes close it.
    ~cjLinkOperate() override = default;

    int connect(int speed, unsigned int& serialNumber, bool flag) override;
    int readChipVersion(chipType& type) override;
    int getEmulators(std::vector<JLINKARM_EMU_CONNECT_INFO>& list, unsigned int max) override;
    int SelectByUSBSN(unsigned int serialNumber) override;
    int disconnect() override;
    int resetNoHalt() override;

    virtual int getUSBSNCnt();
    virtual int reset();
    virtual int resetPinWakeUpChip(unsigned int& serialNumber, bool close);
    virtual int halt();
    virtual int resume();
    virtual int resume(int pc);
    virtual int resume(int pc, int sp);
    virtual int setBreakPoint(unsigned char index, unsigned long address);
    virtual int downloadFile(const char* path, unsigned int address);
    virtual int readMemory(unsigned long address, unsigned int length, unsigned char* data);
    virtual int readMemoryU32(unsigned long address, unsigned int count, unsigned int* words);
    virtual int writeMemory(unsigned long address, unsigned int length, const unsigned char* data);
    virtual int writeMemoryU32(unsigned long address, unsigned int value);

    // eFuse helpers of the chip classes; the generic link has none.
    virtual int checkEfuseWritable(unsigned int, const std::string&) { return 0; }
    virtual int checkEfuseDataValidity(unsigned char*, unsigned int, const std::string&, unsigned int&) { return 0; }
    virtual int checkWrittenCRCwithHW(unsigned int&) { return 0; }
    virtual int openEfuseReadClock() { return -1; }
    virtual int closeEfuseReadClock() { return -1; }
    virtual int registerReadEfuse(unsigned long, unsigned long, unsigned char*) { return -1; }
    virtual int registerWriteEfuse(unsigned long, unsigned long, unsigned char*) { return -1; }
    virtual int dfuReadEfuse(unsigned long, unsigned long, unsigned char*) { return -1; }
    virtual int dfuWriteEfuse(unsigned long, unsigned long, unsigned char*) { return -1; }
    virtual bool fetchDataKey() { return false; }

    // The image file against chip memory at address: 0 identical, -1 otherwise.
    int verifybin(const QString& path, unsigned int address) override;

    // NVDS items through the stub's mailbox (command 0x28), and the batch over
    // them: -1 when not connected, when the key load or a configuration fails.
    int jlinkNVDS(std::vector<NVDSInfo>& results, const std::vector<NVDSInfo>& items) override;
    virtual int nvdsConfig(unsigned int startAddr, unsigned short pageSize);
    virtual int nvdsWrite(unsigned short tag, unsigned short len, unsigned char* data);
    virtual int nvdsRead(unsigned short tag, unsigned short& len, unsigned char* data);
    virtual int nvdsErase(unsigned short tag);

protected:
    // -13 probe not open, -14 no target, 0 both there.
    static int probeReady();
    // Device and project commands, SWD, speed; the three command results out.
    static void configureTarget(int speed, int results[3]);
    int pulseResetPin(unsigned int& serialNumber, bool close, unsigned int lowMs);
};

#endif
