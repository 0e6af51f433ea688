/*
 * Wraps the probe library's calls for one target: listing and selecting probes by USB serial
 * number, opening and connecting with the configured device, project file and SWD interface,
 * resetting, halting and resuming the core, memory reads and writes, and the reset-pin pulse. Most
 * core and memory calls first ask probeReady whether the probe is open and connected, and return
 * its code otherwise. readChipVersion needs a reset and a halt before it reads the identification
 * words and matches them against each family profile. connect and pulseResetPin, given serial 0,
 * write back the serial of the probe the library opened.
 */
#include "jlinkoperate.h"

#include "jlink/jlinkfamily.h"

#include "link/sleeper.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace jlinkConfig;
using namespace jlinkResult;

namespace {

// Program-counter register index by the device family the library reports.
struct DeviceRegisters {
    // Maps the library's device family to the register index of the program counter; a family not
    // in the table makes pcRegisterIndex return -1, and resume then leaves the PC unwritten.
    int family;
    int pcIndex;
};
const DeviceRegisters _aTblDevInfo[] = {
    {1, 15}, {2, 20}, {3, 15}, {6, 15}, {7, 9}, {8, 9}, {9, 9}, {10, 9},
    {11, 9}, {12, 9}, {13, 19}, {14, 15}, {15, 9}, {16, 36}, {17, 54}, {18, 32},
};

int pcRegisterIndex()
{
    const int family = JLINKARM_GetDeviceFamily();
    for (const DeviceRegisters& row : _aTblDevInfo)
        if (row.family == family)
            return row.pcIndex;
    return -1;
}

// Formats one string value into a COMMAND_BUFFER array; snprintf truncates a longer command
// instead of overrunning it, and the library's result is returned.
int execFormatted(const char* format, const char* value)
{
    char command[COMMAND_BUFFER];
    std::snprintf(command, sizeof command, format, value);
    return JLINKARM_ExecCommand(command, nullptr, 0);
}

// Probes on USB into an array of the given capacity; the library's count.
int listProbes(std::vector<JLINKARM_EMU_CONNECT_INFO>& array, int capacity)
{
    // assign resets every entry before each listing, so no entry from an earlier call remains.
    array.assign(static_cast<size_t>(capacity), JLINKARM_EMU_CONNECT_INFO{});
    return JLINKARM_EMU_GetList(JLINKARM_HOSTIF_USB, array.data(), capacity);
}

}  // namespace

std::string probeProductName(const JLINKARM_EMU_CONNECT_INFO& info)
{
    const char* name = info.acProduct;
    // acProduct need not be terminated: strnlen stops at the field's size, so a full field gives a
    // string of exactly that size.
    return std::string(name, strnlen(name, sizeof info.acProduct));
}

// PROBE_NOT_OPEN is checked first, so a closed probe is reported as closed, not as unconnected.
int cjLinkOperate::probeReady()
{
    if (!JLINKARM_IsOpen())
        return PROBE_NOT_OPEN;
    if (!JLINKARM_IsConnected())
        return NOT_CONNECTED;
    return 0;
}

void cjLinkOperate::configureTarget(int speed, int results[3])
{
    // results holds the device command, the project file command and the interface select, in that
    // order; the speed is set without a result.
    results[0] = execFormatted("device = %s", DEVICE);
    results[1] = execFormatted("ProjectFile = %s", PROJECT_FILE);
    results[2] = JLINKARM_TIF_Select(JLINKARM_TIF_SWD);
    JLINKARM_SetSpeed(static_cast<unsigned int>(speed));
}

int cjLinkOperate::getEmulators(std::vector<JLINKARM_EMU_CONNECT_INFO>& list, unsigned int max)
{
    // A max of 0 or of at least PROBE_LIST_CAPACITY falls back to the full capacity; a max of 3
    // lists at most 3 probes.
    const int capacity = (max >= 1 && max < static_cast<unsigned int>(PROBE_LIST_CAPACITY))
                             ? static_cast<int>(max)
                             : PROBE_LIST_CAPACITY;
    std::vector<JLINKARM_EMU_CONNECT_INFO> array;
    const int count = listProbes(array, capacity);
    LOG(INFO) << "get sn cnt:" << count;
    list.clear();
    // A negative library result or no probes leaves list empty and still returns 0.
    if (count < 1)
        return 0;
    // A library that reports more probes than the array holds filled only the array.
    const int n = std::min(count, capacity);
    list.assign(array.begin(), array.begin() + n);
    return 0;
}

int cjLinkOperate::getUSBSNCnt()
{
    std::vector<JLINKARM_EMU_CONNECT_INFO> array;
    return listProbes(array, PROBE_LIST_CAPACITY);
}

int cjLinkOperate::SelectByUSBSN(unsigned int serialNumber)
{
    std::vector<JLINKARM_EMU_CONNECT_INFO> array;
    const int count = listProbes(array, PROBE_LIST_CAPACITY);
    if (count < 1) {
        LOG(ERROR) << "jlink not found on USB";
        return -1;
    }
    const int n = std::min(count, PROBE_LIST_CAPACITY);
    // The search only logs a match; the select below runs whether or not the serial was listed.
    for (int i = 0; i < n; ++i)
        if (array[static_cast<size_t>(i)].SerialNumber == serialNumber) {
            LOG(INFO) << "find serial number:" << serialNumber;
            break;
        }
    return JLINKARM_EMU_SelectByUSBSN(serialNumber) < 0 ? -1 : 0;
}

int cjLinkOperate::connect(int speed, unsigned int& serialNumber, bool)
{
    LOG(INFO) << "conect sn:" << serialNumber;
    JLINKARM_Close();
    if (serialNumber != 0 && SelectByUSBSN(serialNumber) < 0) {
        LOG(ERROR) << "select jlink fail, Specific serial number not found on USB,SN:" << serialNumber;
        return PROBE_NOT_OPEN;
    }
    LOG(INFO) << "start open jlink :" << serialNumber;
    JLINKARM_Open();
    LOG(INFO) << "finish open jlink :" << serialNumber;
    if (!JLINKARM_IsOpen()) {
        LOG(ERROR) << "jlink open failed";
        return PROBE_NOT_OPEN;
    }
    int results[3];
    // The three setup results are not checked; only JLINKARM_Connect's result decides failure, and
    // it is returned as it is.
    configureTarget(speed, results);
    const int result = JLINKARM_Connect();
    if (result != 0) {
        LOG(ERROR) << "jlink connect failed";
        return result;
    }
    // With serial 0 the library's default probe was opened, and its serial is written back; a
    // serial of 0 or below is logged, yet connect still returns 0.
    if (serialNumber != 0)
        return 0;
    const int opened = JLINKARM_GetSN();
    if (opened > 0) {
        LOG(INFO) << "jlink default connect sn:" << opened;
        serialNumber = static_cast<unsigned int>(opened);
    } else {
        LOG(ERROR) << "jlink default connect sn:" << opened;
    }
    return 0;
}

int cjLinkOperate::disconnect()
{
    // Only a return of exactly 1 counts as open; otherwise -1 comes back with no close call.
    if (JLINKARM_IsOpen() != 1)
        return -1;
    JLINKARM_Close();
    return 0;
}

int cjLinkOperate::reset()
{
    if (int r = probeReady())
        return r;
    return JLINKARM_Reset() < 0 ? -1 : 0;
}

int cjLinkOperate::resetNoHalt()
{
    if (int r = probeReady())
        return r;
    JLINKARM_ResetNoHalt();
    return 0;
}

int cjLinkOperate::halt()
{
    if (int r = probeReady())
        return r;
    // Narrowing to signed char turns a byte result such as 0xFF into -1.
    return static_cast<signed char>(JLINKARM_Halt());
}

int cjLinkOperate::resume()
{
    if (int r = probeReady())
        return r;
    JLINKARM_Go();
    return 0;
}

int cjLinkOperate::resume(int pc)
{
    // Checks only that the core is halted, not probeReady; SP is set 4 below the new PC, so pc
    // 0x20000100 gives sp 0x200000FC.
    if (JLINKARM_IsHalted() == 0)
        return CORE_NOT_HALTED;
    const int pcIndex = pcRegisterIndex();
    if (pcIndex >= 0)
        JLINKARM_WriteReg(pcIndex, static_cast<uint32_t>(pc));
    JLINKARM_WriteReg(REG_SP, static_cast<uint32_t>(pc) - 4u);
    JLINKARM_Go();
    return 0;
}

int cjLinkOperate::resume(int pc, int sp)
{
    if (JLINKARM_IsHalted() == 0)
        return CORE_NOT_HALTED;
    const int pcIndex = pcRegisterIndex();
    if (pcIndex >= 0) {
        JLINKARM_WriteReg(pcIndex, static_cast<uint32_t>(pc));
        LOG(INFO) << "set pc:0x" << std::hex << static_cast<uint32_t>(pc);
    }
    // Here sp goes to the main stack pointer register instead of being derived from pc.
    JLINKARM_WriteReg(REG_MSP, static_cast<uint32_t>(sp));
    JLINKARM_Go();
    return 0;
}

int cjLinkOperate::setBreakPoint(unsigned char index, unsigned long address)
{
    // Any negative library result becomes -1 after logging; the address is cut to 32 bits.
    const int r = JLINKARM_SetBP(index, static_cast<uint32_t>(address));
    if (r < 0) {
        LOG(ERROR) << "set bp fail: " << r;
        return -1;
    }
    return 0;
}

int cjLinkOperate::downloadFile(const char* path, unsigned int address)
{
    if (int r = probeReady())
        return r;
    const int r = JLINK_DownloadFile(path, address);
    if (r < 0) {
        LOG(ERROR) << "jlinkDownload file fail:" << r;
        return -1;
    }
    // Non-negative library results pass back unchanged, so success may be a positive value.
    return r;
}

int cjLinkOperate::readMemory(unsigned long address, unsigned int length, unsigned char* data)
{
    // Null or zero-length requests return -2 before the probe is checked.
    if (data == nullptr || length == 0)
        return -2;
    if (int r = probeReady())
        return r;
    return JLINKARM_ReadMem(static_cast<uint32_t>(address), length, data);
}

int cjLinkOperate::readMemoryU32(unsigned long address, unsigned int count, unsigned int* words)
{
    if (words == nullptr || count == 0)
        return -2;
    if (int r = probeReady())
        return r;
    return JLINKARM_ReadMemU32(static_cast<uint32_t>(address), count, words, nullptr) < 0 ? -1 : 0;
}

int cjLinkOperate::writeMemory(unsigned long address, unsigned int length, const unsigned char* data)
{
    if (data == nullptr || length == 0)
        return -2;
    if (int r = probeReady())
        return r;
    const int r = JLINKARM_WriteMem(static_cast<uint32_t>(address), length, data);
    // Positive library results fold to 0, while negative ones pass through.
    return r < 0 ? r : 0;
}

int cjLinkOperate::writeMemoryU32(unsigned long address, unsigned int value)
{
    if (int r = probeReady())
        return r;
    // Any nonzero result of WriteU32 becomes -1.
    return JLINKARM_WriteU32(static_cast<uint32_t>(address), value) != 0 ? -1 : 0;
}

int cjLinkOperate::resetPinWakeUpChip(unsigned int& serialNumber, bool close)
{
    // Uses the default low time RESET_PIN_LOW_MS; pulseResetPin takes any other.
    return pulseResetPin(serialNumber, close, RESET_PIN_LOW_MS);
}

int cjLinkOperate::pulseResetPin(unsigned int& serialNumber, bool close, unsigned int lowMs)
{
    LOG(INFO) << "jlink reset sn:" << serialNumber << " close:" << (close ? 1 : 0);
    // Fails with -1 when no probe is on USB, before anything is closed.
    if (getUSBSNCnt() <= 0) {
        LOG(ERROR) << "no jlink found on USB,SN:" << serialNumber;
        return -1;
    }
    if (close) {
        JLINKARM_Close();
        LOG(INFO) << "jlink close connect";
        // With serial 0 the library must still report a selected probe after the close; a negative
        // serial skips the pulse.
        if (serialNumber == 0) {
            const int selected = JLINKARM_GetSN();
            LOG(INFO) << "jlink close connect, selected sn:" << selected;
            if (selected < 0) {
                LOG(ERROR) << "selected sn:" << selected;
                return -1;
            }
        }
    }
    if (serialNumber != 0 && SelectByUSBSN(serialNumber) < 0) {
        LOG(ERROR) << "select specific serial number fail,SN:" << serialNumber;
        return -1;
    }
    // Drives the reset pin low for lowMs, releases it, then waits RESET_PIN_SETTLE_MS before going
    // on.
    JLINKARM_ClrRESET();
    sleepMs(lowMs);
    JLINKARM_SetRESET();
    sleepMs(RESET_PIN_SETTLE_MS);
    if (serialNumber != 0)
        return 0;
    // Serial 0 takes the serial of the probe the library now holds; a value below 1 fails here,
    // unlike in connect.
    const int opened = JLINKARM_GetSN();
    LOG(INFO) << "jlink reset connect sn:" << opened;
    if (opened < 1)
        return -1;
    serialNumber = static_cast<unsigned int>(opened);
    return 0;
}

int cjLinkOperate::readChipVersion(chipType& type)
{
    // type stays CHIP_NONE on every failing path.
    type = CHIP_NONE;
    const int resetResult = reset();
    if (resetResult != 0) {
        LOG(ERROR) << "reset device fail " << resetResult;
        return resetResult;
    }
    int code = 0;
    bool halted = false;
    // Up to HALT_REQUESTS halt calls; after a failed one it waits HALT_WAIT_MS and counts the core
    // as halted if IsHalted then reports so.
    for (int i = 0; i < HALT_REQUESTS && !halted; ++i) {
        code = halt();
        if (code == 0) {
            halted = true;
            break;
        }
        sleepMs(HALT_WAIT_MS);
        halted = static_cast<signed char>(JLINKARM_IsHalted()) > 0;
    }
    if (!halted) {
        LOG(ERROR) << "halt device fail " << code;
        // code is the last, nonzero, halt result.
        return code;
    }

    // A failed read leaves the word before it in place.
    unsigned int value = 0;
    // The first family whose identity address equals the read address and whose identifiedBy lists
    // the value wins; a family with an empty identifiedBy never matches.
    for (uint32_t address : IDENTIFICATION_ORDER) {
        readMemoryU32(address, 1, &value);
        LOG(INFO) << "chip_version: " << value;
        for (const jlinkFamilyProfile& family : jlinkFamilyProfiles()) {
            const auto& words = family.identity.identifiedBy;
            if (family.identity.address == address && std::find(words.begin(), words.end(), value) != words.end()) {
                type = family.productType;
                return 0;
            }
        }
    }
    // value is the last word read, or the one before it if that read failed.
    LOG(ERROR) << "Invalid chip version:" << value;
    return -1;
}
