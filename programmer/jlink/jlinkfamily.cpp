/*
 * One profile per chip family holds everything the families differ in: the mailbox address and
 * frame limit, connect retries and log texts, the identification word, how the core is stopped
 * before the DFU stub loads, and the RAM-load, key-load and eFuse-controller options. cjLinkFamily
 * keeps a reference to its profile in m_profile and reads it in every method. The expected order
 * is connect, then gotoDFU to load and start the stub and wait for its ready word, then frames
 * exchanged through the target-RAM mailbox with sendReq and receiveRsp. Destroying the object
 * closes the probe library session.
 */
#include "jlinkfamily.h"

#include "jlink/jlinkchips.h"

#include "fileoperate/binfileoperate.h"
#include "fileoperate/programdir.h"
#include "link/framelogger.h"
#include "link/sleeper.h"

#include <QDir>
#include <QFileInfo>

#include <glog/logging.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

using Stop = jlinkFamilyProfile::Stop;
using VectorCheck = jlinkFamilyProfile::VectorCheck;

namespace {

// Several families share these log texts, and each profile picks the one it prints.
const char* const SELECT_FAIL_SELECTED = "selected specific serial number not found on USB,SN:";
const char* const SELECT_FAIL_FIND = "find serial number specific serial number not found on USB,SN:";
const char* const POWER_WRITE_FAIL = "Write MEM_PWR_APPLY fail";
const char* const TIMEOUT_HW = "Checking DFU timeout! there maybe has hardware default.";
const char* const RAM_FAIL = "Failed to DownloadFile to 0x";
const char* const RAM_FAIL_COLON = "Failed to DownloadFile to: 0x";

// Each profile's create hook, which returns a new object owned by the caller.
template <typename Chip>
cjLinkOperate* make()
{
    return new Chip;
}

// The words each family answers with at its identification address.
const uint32_t TARVEX_WORDS[] = {0xB88};
// chipCheck in this file compares only checkValue; these lists are carried in identifiedBy.
const uint32_t KOVU_WORDS[] = {0x691E2A4B, 0xF83A64D9};
const uint32_t ZENTA_WORDS[] = {0x39765147, 0x39765148, 0x354083};
const uint32_t TARVEX2_WORDS[] = {0xCA0F33C7};

// The Bluetooth variant's main chip is a TarvexII: both connect and take RAM images alike.
const jlinkFamilyProfile::Connect TARVEX2_CONNECT = {
    .attempts = 200,
    .selectFailText = SELECT_FAIL_FIND,
    .openFailText = nullptr,
    .installErrorHandler = true,
    .logOpen = false,
    .logTargetSetup = false,
    .resetPinLowMs = jlinkDfu::RESET_PIN_LOW_MS,
};
// TarvexII and its Bluetooth variant share this RAM-load set; it is the only one with
// clearReadyWord set.
const jlinkFamilyProfile::RamLoad TARVEX2_RAM = {
    .breakpointStop = false,
    .stopMs = 200,
    .interruptSetup = false,
    .kovuGuard = false,
    .chipCheck = false,
    .downloadFailText = RAM_FAIL_COLON,
    .evenEntry = false,
    .clearReadyWord = true,
};

// jlinkFamilyProfileOf returns the first entry with a matching type, so a duplicated productType
// would hide the later entry. Tarvex connects once while the others retry 200 times. Only the
// Bluetooth variant allows 4119-byte frames and logs oversized ones. Tarvex and Kovu have no eFuse
// controller base and fall back to the generic eFuse routines.
const jlinkFamilyProfile FAMILIES[] = {
    {
        .productType = CHIP_TARVEX,
        .create = make<cjLinkTarvex>,
        .mailbox = {.base = 0x30006000, .longestFrame = 1039, .logOversizedFrame = false},
        .connect = {.attempts = 1,
                    .selectFailText = SELECT_FAIL_SELECTED,
                    .openFailText = "jlink open failed",
                    .installErrorHandler = false,
                    .logOpen = true,
                    .logTargetSetup = false,
                    .resetPinLowMs = jlinkConfig::RESET_PIN_LOW_MS},
        .identity = {.address = jlinkConfig::CHIP_ID_ADDRESS,
                     .identifiedBy = TARVEX_WORDS,
                     .checkValue = 0xB88,
                     .versionLog = "chip_version: ",
                     .versionLogHex = false,
                     .mismatchText = "Invalid chip version.",
                     .mismatchShowsValue = false},
        .readyWord = 0x30006010,
        .dfu = {.procedureLog = "enter tarvex dfu ",
                .secondLog = "gotodfu: enter c4",
                .stubPath = "/tarvexconfig/dfu_jlink_c4.bin",
                .typeFile = nullptr,
                .stop = Stop::BreakpointWithReset,
                .breakpoint = 0x2F831,
                .interruptSetup = true,
                .powerBase = 0,
                .powerReadFailText = nullptr,
                .downloadFailText = "Failed to DownloadFile to: ",
                .downloadFailNamesFile = false,
                .vectorCheck = VectorCheck::None,
                .clearReadyBeforeStart = false,
                .readyWaitMs = 0,
                .readyPolls = 6000,
                .timeoutText = "Checking DFU timeout!"},
        .ram = {.breakpointStop = true,
                .stopMs = 500,
                .interruptSetup = true,
                .kovuGuard = false,
                .chipCheck = true,
                .downloadFailText = RAM_FAIL,
                .evenEntry = true,
                .clearReadyWord = false},
        .keyLoad = true,
        .efuseController = 0,
    },
    {
        .productType = CHIP_KOVU,
        .create = make<cjLinkKovu>,
        .mailbox = {.base = 0x30006000, .longestFrame = 1039, .logOversizedFrame = false},
        .connect = {.attempts = 200,
                    .selectFailText = SELECT_FAIL_FIND,
                    .openFailText = "already open",
                    .installErrorHandler = true,
                    .logOpen = false,
                    .logTargetSetup = true,
                    .resetPinLowMs = jlinkDfu::RESET_PIN_LOW_MS},
        .identity = {.address = jlinkConfig::CHIP_ID_ADDRESS,
                     .identifiedBy = KOVU_WORDS,
                     .checkValue = 0xF83A64D9,
                     .versionLog = "chip_version:0x",
                     .versionLogHex = true,
                     .mismatchText = "Invalid chip version. 0x",
                     .mismatchShowsValue = true},
        .readyWord = 0x20006010,
        .dfu = {.procedureLog = "enter kovu dfu ",
                .secondLog = "gotodfu: enter kovu",
                .stubPath = "/kovuconfig/dfu_jlink_kovu_b1.bin",
                .typeFile = nullptr,
                .stop = Stop::Kovu,
                .breakpoint = 0x3FFB5,
                .interruptSetup = false,
                .powerBase = 0xA000A488,
                .powerReadFailText = "read MEM_PWR_APPLY fail",
                .downloadFailText = "Failed to DownloadFile ",
                .downloadFailNamesFile = true,
                .vectorCheck = VectorCheck::None,
                .clearReadyBeforeStart = false,
                .readyWaitMs = 2,
                .readyPolls = 600,
                .timeoutText = "Checking DFU timeout!"},
        .ram = {.breakpointStop = false,
                .stopMs = 500,
                .interruptSetup = false,
                .kovuGuard = true,
                .chipCheck = true,
                .downloadFailText = RAM_FAIL,
                .evenEntry = false,
                .clearReadyWord = false},
        .keyLoad = true,
        .efuseController = 0,
    },
    {
        .productType = CHIP_ZENTA,
        .create = make<cjLinkZenta>,
        .mailbox = {.base = 0x20002420, .longestFrame = 1039, .logOversizedFrame = false},
        .connect = {.attempts = 200,
                    .selectFailText = SELECT_FAIL_SELECTED,
                    .openFailText = nullptr,
                    .installErrorHandler = true,
                    .logOpen = false,
                    .logTargetSetup = false,
                    .resetPinLowMs = jlinkDfu::RESET_PIN_LOW_MS},
        .identity = {.address = jlinkConfig::ZENTA_ID_ADDRESS,
                     .identifiedBy = ZENTA_WORDS,
                     .checkValue = 0x354083,
                     .versionLog = "chip_version: ",
                     .versionLogHex = true,
                     .mismatchText = "Invalid chip version.",
                     .mismatchShowsValue = true},
        .readyWord = 0x20002430,
        .dfu = {.procedureLog = "enter zenta dfu ",
                .secondLog = "gotodfu: enter",
                .stubPath = "/zentaconfig/dfu_jlink_down.bin",
                .typeFile = "/zentaconfig/zenta_type.json",
                .stop = Stop::RunAndHalt,
                .breakpoint = 0,
                .interruptSetup = false,
                .powerBase = 0x4000A488,
                .powerReadFailText = POWER_WRITE_FAIL,
                .downloadFailText = "Failed to DownloadFile to: 0x",
                .downloadFailNamesFile = false,
                .vectorCheck = VectorCheck::EntryAndStack,
                .clearReadyBeforeStart = true,
                .readyWaitMs = 0,
                .readyPolls = 6000,
                .timeoutText = TIMEOUT_HW},
        .ram = {.breakpointStop = false,
                .stopMs = 200,
                .interruptSetup = false,
                .kovuGuard = false,
                .chipCheck = false,
                .downloadFailText = RAM_FAIL_COLON,
                .evenEntry = false,
                .clearReadyWord = false},
        .keyLoad = false,
        .efuseController = 0xA0016000,
    },
    {
        .productType = CHIP_TARVEX2,
        .create = make<cjLinkTarvexII>,
        .mailbox = {.base = 0x20002B80, .longestFrame = 1039, .logOversizedFrame = false},
        .connect = TARVEX2_CONNECT,
        .identity = {.address = jlinkConfig::CHIP_ID_ADDRESS,
                     .identifiedBy = TARVEX2_WORDS,
                     .checkValue = 0xCA0F33C7,
                     .versionLog = "chip_version: ",
                     .versionLogHex = false,
                     .mismatchText = "Invalid chip version.",
                     .mismatchShowsValue = false},
        .readyWord = 0x20002B90,
        .dfu = {.procedureLog = "enter tarvex2 dfu ",
                .secondLog = "gotodfu: enter",
                .stubPath = "/tarvex2config/tarvex2_dfu_jlink.bin",
                .typeFile = "/tarvex2config/tarvex2_type.json",
                .stop = Stop::SpecialResetOrBreakpoint,
                .breakpoint = 0x22B7D,
                .interruptSetup = false,
                .powerBase = 0x4000A488,
                .powerReadFailText = POWER_WRITE_FAIL,
                .downloadFailText = "Failed to DownloadFile to: 0x",
                .downloadFailNamesFile = false,
                .vectorCheck = VectorCheck::None,
                .clearReadyBeforeStart = true,
                .readyWaitMs = 0,
                .readyPolls = 6000,
                .timeoutText = TIMEOUT_HW},
        .ram = TARVEX2_RAM,
        .keyLoad = true,
        .efuseController = 0x40016000,
    },
    {
        .productType = CHIP_TARVEX2BT,
        .create = make<cjLinkTarvexIIbt>,
        .mailbox = {.base = 0x20002B80, .longestFrame = 4119, .logOversizedFrame = true},
        .connect = TARVEX2_CONNECT,
        // Answers with the TarvexII word, so the identification reports a TarvexII.
        .identity = {.address = jlinkConfig::CHIP_ID_ADDRESS,
                     .identifiedBy = {},
                     .checkValue = 0xCA0F33C7,
                     .versionLog = "chip_version: ",
                     .versionLogHex = false,
                     .mismatchText = "Invalid chip version.",
                     .mismatchShowsValue = false},
        .readyWord = 0x20002B90,
        .dfu = {.procedureLog = "enter tarvex2 dfu ",
                .secondLog = "gotodfu: enter",
                .stubPath = "/tarvex2btconfig/tarvex2bt_dfu_jlink.bin",
                .typeFile = nullptr,
                .stop = Stop::BreakpointWithReset,
                .breakpoint = 0x22B7D,
                .interruptSetup = false,
                .powerBase = 0x4000A488,
                .powerReadFailText = POWER_WRITE_FAIL,
                .downloadFailText = "Failed to DownloadFile to: 0x",
                .downloadFailNamesFile = false,
                .vectorCheck = VectorCheck::EntryNotZero,
                .clearReadyBeforeStart = true,
                .readyWaitMs = 0,
                .readyPolls = 6000,
                .timeoutText = TIMEOUT_HW},
        .ram = TARVEX2_RAM,
        .keyLoad = true,
        .efuseController = 0x40016000,
    },
};

}  // namespace

// Lower-case hex without a prefix, for example 255 gives "ff"; callers add "0x" in their own text
// where they want it.
std::string jlinkHex(uint32_t value)
{
    std::ostringstream s;
    s << std::hex << value;
    return s.str();
}

// A linear search; nullptr for a type without a profile, which the agency turns into the generic
// class.
const jlinkFamilyProfile* jlinkFamilyProfileOf(chipType type)
{
    for (const jlinkFamilyProfile& p : FAMILIES)
        if (p.productType == type)
            return &p;
    return nullptr;
}

// A view of the whole table, in table order.
std::span<const jlinkFamilyProfile> jlinkFamilyProfiles()
{
    return FAMILIES;
}

cjLinkFamily::~cjLinkFamily()
{
    // Closes the probe library session, so replacing the chip object through updateAgency also
    // closes the probe.
    JLINKARM_Close();
}

void cjLinkFamily::jlinkErrorOutHandler(const char* text)
{
    // A null text is logged as an empty line.
    LOG(ERROR) << (text ? text : "");
}

// --- mailbox ---

int cjLinkFamily::sendReq(unsigned char* frame, unsigned int length)
{
    using namespace jlinkMailbox;
    // An oversized frame is refused with -2 before anything is written. For example, 1040 bytes on
    // Tarvex (limit 1039) gives -2, and only the Bluetooth variant logs it.
    if (length > m_profile.mailbox.longestFrame) {
        if (m_profile.mailbox.logOversizedFrame)
            LOG(ERROR) << "out of buffer size:" << length;
        return -2;
    }
    logFrame("sendReq: ", frame, length);
    const uint32_t base = m_profile.mailbox.base;
    // Frame and length first: the stub takes the request once it sees the magic.
    int r = writeMemory(base + FRAME_AREA, length, frame);
    if (r != 0) {
        LOG(ERROR) << "writeMemory data_addr failed: " << r;
        return -1;
    }
    // The length is written little-endian in two bytes with two zero bytes after it, for example
    // 1039 as 0x0F, 0x04, 0, 0. Frames up to 4119 bytes fit in 16 bits.
    const unsigned char len[4] = {static_cast<unsigned char>(length & 0xFF),
                                  static_cast<unsigned char>((length >> 8) & 0xFF), 0, 0};
    r = writeMemory(base + REQUEST_LENGTH, sizeof len, len);
    if (r != 0) {
        LOG(ERROR) << "writeMemory len failed: " << r;
        return -1;
    }
    r = writeMemory(base + REQUEST_MAGIC, sizeof MAGIC, MAGIC);
    if (r != 0) {
        LOG(ERROR) << "writeMemory data failed: " << r;
        return -1;
    }
    return 0;
}

int cjLinkFamily::receiveRsp(unsigned char* frame, unsigned int* length)
{
    // Both receive entries differ only in their poll count and in the wording of their error logs.
    return receive(frame, length, jlinkMailbox::POLLS, false);
}

int cjLinkFamily::receiveRsp4ExFlash(unsigned char* frame, unsigned int* length)
{
    return receive(frame, length, jlinkMailbox::POLLS_EXTERNAL_FLASH, true);
}

// *length holds the room of frame on entry and the reply's byte count on success.
int cjLinkFamily::receive(unsigned char* frame, unsigned int* length, unsigned int polls, bool externalFlash)
{
    using namespace jlinkMailbox;
    // Null arguments return -1 without reading the target, and *length is left as it was.
    if (frame == nullptr || length == nullptr)
        return -1;
    const uint32_t base = m_profile.mailbox.base;
    unsigned char header[REPLY_HEADER_SIZE];
    bool found = false;
    // The reply header is reread until its first bytes equal MAGIC, sleeping POLL_MS between
    // misses. A failed read ends the wait at once.
    for (unsigned int i = 0; i < polls && !found; ++i) {
        std::memset(header, 0, sizeof header);
        const int r = readMemory(base + REPLY_MAGIC, sizeof header, header);
        if (r != 0) {
            if (externalFlash)
                LOG(ERROR) << "[receiveRsp] read patten error!";
            else
                LOG(ERROR) << "[receiveRsp] read patten error: " << r;
            return -1;
        }
        found = std::memcmp(header, MAGIC, sizeof MAGIC) == 0;
        if (!found)
            sleepMs(POLL_MS);
    }
    if (!found) {
        LOG(ERROR) << "[receiveRsp] timeout";
        return -1;
    }
    // The reply length is little-endian in header bytes 4 and 5.
    const unsigned int n = header[4] | (header[5] << 8);
    // Room is the smaller of the caller's buffer and the family limit; a 4096-byte buffer on
    // Tarvex allows 1039 bytes.
    const unsigned int room = std::min(*length, m_profile.mailbox.longestFrame);

    // Cleared before anything else, so that this reply is never taken for the next one.
    const unsigned char zero[REPLY_HEADER_SIZE] = {};
    int r = writeMemory(base + REPLY_MAGIC, sizeof zero, zero);
    if (r != 0) {
        if (externalFlash)
            LOG(ERROR) << "[receiveRsp] writeMemory error!";
        else
            LOG(ERROR) << "[receiveRsp] writeMemory error: " << r;
        return -1;
    }
    // A length below SHORTEST_REPLY or above room gives -1 with *length set to 0. The header is
    // already cleared, so that reply is dropped.
    if (n < SHORTEST_REPLY || n > room) {
        LOG(ERROR) << "[receiveRsp] reply length invalid: " << n << " room: " << room;
        *length = 0;
        return -1;
    }
    // Only n bytes are read, so the frame is not overrun; on a failed read *length still holds the
    // caller's room.
    r = readMemory(base + FRAME_AREA, n, frame);
    if (r != 0) {
        if (externalFlash)
            LOG(ERROR) << "[receiveRsp] ReadMemory error!";
        else
            LOG(ERROR) << "[receiveRsp] ReadMemory error: " << r;
        return -1;
    }
    *length = n;
    logFrame("Read Result: ", frame, n);
    return 0;
}

// --- probe ---

int cjLinkFamily::connect(int speed, unsigned int& serialNumber, bool)
{
    // Only JLINKARM_Connect failures are retried. A failure to select the serial number or to open
    // the probe returns PROBE_NOT_OPEN at once.
    const int attempts = m_profile.connect.attempts;
    int result = -1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Each attempt starts from a closed library session, so a retry does not reuse a half-open
        // one.
        JLINKARM_Close();
        // A serial number of 0 skips selection and leaves the library's own choice.
        if (serialNumber != 0 && SelectByUSBSN(serialNumber) < 0) {
            LOG(ERROR) << m_profile.connect.selectFailText << serialNumber;
            return jlinkResult::PROBE_NOT_OPEN;
        }
        if (m_profile.connect.logOpen)
            LOG(INFO) << "start open jlink :" << serialNumber;
        JLINKARM_Open();
        if (m_profile.connect.logOpen)
            LOG(INFO) << "finish open jlink :" << serialNumber;
        if (!JLINKARM_IsOpen()) {
            if (m_profile.connect.openFailText)
                LOG(ERROR) << m_profile.connect.openFailText;
            return jlinkResult::PROBE_NOT_OPEN;
        }
        if (m_profile.connect.installErrorHandler)
            JLINKARM_SetErrorOutHandler(&cjLinkFamily::jlinkErrorOutHandler);
        // configureTarget fills the three set-up results; only profiles with logTargetSetup (Kovu)
        // print them.
        int results[3];
        configureTarget(speed, results);
        if (m_profile.connect.logTargetSetup) {
            LOG(INFO) << "jlink sdevice:" << results[0];
            LOG(INFO) << "jlink settings:" << results[1];
            LOG(INFO) << "jlink tif:" << results[2];
        }
        result = JLINKARM_Connect();
        if (result == 0) {
            if (attempts > 1)
                LOG(INFO) << "jlink connect cnt:" << attempt;
            break;
        }
        LOG(INFO) << "jlink connect fail, ret:" << result;
    }
    if (attempts > 1)
        LOG(INFO) << "jlink connect ret:" << result;
    // Returns the last JLINKARM_Connect result: 0 after a success, otherwise the final failure
    // code.
    return result;
}

bool cjLinkFamily::isConnected()
{
    unsigned char byte = 0;
    // The target counts as connected when a one-byte read at CONNECTED_PROBE_ADDRESS succeeds.
    return JLINKARM_ReadMem(jlinkConfig::CONNECTED_PROBE_ADDRESS, 1, &byte) == 0;
}

int cjLinkFamily::resetPinWakeUpChip(unsigned int& serialNumber, bool close)
{
    // How long the reset pin is held low comes from the profile.
    return pulseResetPin(serialNumber, close, m_profile.connect.resetPinLowMs);
}

// --- DFU stub start ---

int cjLinkFamily::gotoDFU()
{
    LOG(INFO) << "enter gotodfu ";
    return dfuProcedure();
}

// Optionally resets, sets a breakpoint at the profile address, lets the core run for
// BREAKPOINT_RUN_MS, optionally clears the breakpoint, then halts. No result is checked.
void cjLinkFamily::breakpointStop(bool withReset, bool clearAfter)
{
    using namespace jlinkDfu;
    if (withReset)
        reset();
    LOG(INFO) << "set break point";
    setBreakPoint(BREAKPOINT_INDEX, m_profile.dfu.breakpoint);
    resume();
    sleepMs(BREAKPOINT_RUN_MS);
    if (clearAfter)
        JLINKARM_ClrBP(BREAKPOINT_INDEX);
    halt();
}

void cjLinkFamily::kovuGuard()
{
    using namespace jlinkDfu;
    // Both writes ignore their results; only Kovu's stop step calls this.
    writeMemoryU32(KOVU_GUARD_ADDRESS, KOVU_GUARD_VALUE);
    writeMemoryU32(KOVU_CONTROL_ADDRESS, KOVU_CONTROL_VALUE);
}

void cjLinkFamily::interruptSetUp()
{
    using namespace jlinkDfu;
    // All interrupt enables are cleared and the clock register is set, with no result checked;
    // only profiles with dfu.interruptSetup (Tarvex) reach this.
    writeMemoryU32(NVIC_CLEAR_ENABLE, 0xFFFFFFFF);
    writeMemoryU32(NVIC_SET_ENABLE, 0);
    writeMemoryU32(TARVEX_CLOCK_REGISTER, TARVEX_CLOCK_VALUE);
}

// The family's identification word; a failed read shows as 0.
int cjLinkFamily::chipCheck()
{
    const jlinkFamilyProfile::Identity& p = m_profile.identity;
    unsigned int version = 0;
    // A failed read leaves version at 0, which then fails the comparison against checkValue.
    readMemoryU32(p.address, 1, &version);
    if (p.versionLogHex)
        LOG(INFO) << p.versionLog << jlinkHex(version);
    else
        LOG(INFO) << p.versionLog << version;
    if (version == p.checkValue)
        return 0;
    if (p.mismatchShowsValue)
        LOG(ERROR) << p.mismatchText << jlinkHex(version);
    else
        LOG(ERROR) << p.mismatchText;
    return -1;
}

// Halts the core through its debug registers: vector catch on reset, then a local reset.
int cjLinkFamily::specialReset()
{
    using namespace jlinkDfu;
    LOG(INFO) << "sepecail reset";
    // The core is halted, the vector catch on reset is set, a local reset is requested, and the
    // core is halted again. Either failed write returns -1.
    JLINKARM_Halt();
    if (JLINKARM_WriteU32(DEMCR, DEMCR_VECTOR_CATCH_RESET) != 0) {
        LOG(ERROR) << "Write 0xE000EDFC fail";
        return -1;
    }
    if (JLINKARM_WriteU32(AIRCR, AIRCR_LOCAL_RESET) != 0) {
        LOG(ERROR) << "Write 0xE000ED0C fail";
        return -1;
    }
    JLINKARM_Halt();
    return 0;
}

// Powers the RAM the stub is loaded into.
int cjLinkFamily::powerSetUp()
{
    using namespace jlinkDfu;
    // The three registers are powerBase, +4 and +8; with 0x4000A488 they are 0x4000A48C and
    // 0x4000A490 after the base.
    const uint32_t wakeup = m_profile.dfu.powerBase;
    const uint32_t wakeup1 = wakeup + 4;
    const uint32_t apply = wakeup + 8;
    if (JLINKARM_WriteU32(wakeup, PWR_WAKEUP_VALUE) != 0) {
        LOG(ERROR) << "Write MEM_PWR_WKUP fail";
        return -1;
    }
    if (JLINKARM_WriteU32(wakeup1, PWR_WAKEUP_1_VALUE) != 0) {
        LOG(ERROR) << "Write MEM_PWR_WKUP_1 fail";
        return -1;
    }
    unsigned int value = 0;
    if (readMemoryU32(apply, 1, &value) != 0) {
        LOG(ERROR) << m_profile.dfu.powerReadFailText;
        return -1;
    }
    // Bit 0 is set by read-modify-write, which keeps the other bits of APPLY.
    if (JLINKARM_WriteU32(apply, value | 1u) != 0) {
        LOG(ERROR) << "Write MEM_PWR_APPLY fail";
        return -1;
    }
    return 0;
}

int cjLinkFamily::dfuProcedure()
{
    using namespace jlinkDfu;
    const jlinkFamilyProfile::Dfu& p = m_profile.dfu;
    LOG(INFO) << p.procedureLog;

    char cwd[256];
    // The stub is taken from the current working directory, not from the program folder used for
    // the type file. A working directory longer than the 256-byte buffer fails here with -1.
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        LOG(ERROR) << "get dfu path failed";
        return -1;
    }
    const QString path = QDir::toNativeSeparators(QString::fromLocal8Bit(cwd) + QLatin1String(p.stubPath));
    LOG(INFO) << "dfu path: " << path.toStdString();
    unsigned int run = 0;
    // -10 keeps an unreadable run address apart from the -1 of every other failure.
    if (!vzBinFileOperate::getRunAddrFormFile(path, run)) {
        // The path is otherwise only in the INFO log: the terminal must show which stub it is.
        LOG(ERROR) << "dfu stub file: " << path.toStdString();
        LOG(ERROR) << "get run addr fail ";
        return -10;
    }
    LOG(INFO) << "file run: " << jlinkHex(run);
    LOG(INFO) << p.secondLog;

    bool typeFile = false;
    if (p.typeFile) {
        // Beside the program, in its chip folder.
        const QString dir = programDir();
        const QString typePath = dir + QLatin1String(p.typeFile);
        LOG(INFO) << "type path: " << typePath.toStdString();
        // An unknown program folder must not turn into a look-up from the root.
        typeFile = !dir.isEmpty() && QFileInfo::exists(typePath);
    }

    // Tarvex and the Bluetooth variant reset and stop at a breakpoint. TarvexII does the special
    // reset only when its type file exists and the breakpoint stop otherwise. Zenta resets, runs
    // and halts, and Kovu has its own sequence.
    switch (p.stop) {
    case Stop::BreakpointWithReset:
        breakpointStop(true);
        break;
    case Stop::SpecialResetOrBreakpoint:
        if (typeFile) {
            if (specialReset() != 0)
                return -1;
        } else {
            breakpointStop(true);
        }
        break;
    case Stop::RunAndHalt:
        // For Zenta the type file changes only this log line; the steps are the same either way.
        if (typeFile)
            LOG(INFO) << "sepecail reset";
        reset();
        resume();
        sleepMs(RUN_AND_HALT_MS);
        halt();
        break;
    // Kovu checks reset and halt, writes its guard and powers the stub's RAM, then does the
    // breakpoint stop without another reset.
    case Stop::Kovu: {
        int r = reset();
        if (r != 0) {
            LOG(ERROR) << "reset fail:" << r;
            return -1;
        }
        r = halt();
        if (r != 0) {
            LOG(ERROR) << "halt fail:" << r;
            return -1;
        }
        kovuGuard();
        if (powerSetUp() != 0)
            return -1;
        breakpointStop(false);
        break;
    }
    }

    // Set-up runs after the core is stopped and before the identification check.
    if (p.interruptSetup)
        interruptSetUp();
    if (chipCheck() != 0)
        return -1;
    // Families with a power base power the RAM here; Kovu is skipped because its stop step already
    // did so.
    if (p.powerBase != 0 && p.stop != Stop::Kovu && powerSetUp() != 0)
        return -1;

    const QByteArray localPath = path.toLocal8Bit();
    // The stub is loaded at the run address read from its own file.
    if (downloadFile(localPath.constData(), run) != 0) {
        if (p.downloadFailNamesFile)
            LOG(ERROR) << p.downloadFailText << path.toStdString() << " to 0x" << jlinkHex(run);
        else
            LOG(ERROR) << p.downloadFailText << jlinkHex(run);
        return -1;
    }

    // VTOR is pointed at the stub. Its word 0 is read as the initial stack and word 1 as the
    // entry.
    writeMemoryU32(VTOR, run);
    unsigned int entry = 0;
    unsigned int stack = 0;
    const int entryRead = readMemoryU32(run + 4, 1, &entry);
    const int stackRead = readMemoryU32(run, 1, &stack);
    // Zenta refuses failed reads or an all-ones entry, and the Bluetooth variant refuses an entry
    // of 0. Other families go on with whatever was read, which is 0 after a failed read.
    if (p.vectorCheck == VectorCheck::EntryAndStack) {
        if (entryRead != 0 || entry == 0xFFFFFFFF) {
            LOG(ERROR) << "read pc Failed!" << jlinkHex(entry);
            return -1;
        }
        if (stackRead != 0) {
            LOG(ERROR) << "read msp Failed!" << jlinkHex(stack);
            return -1;
        }
    } else if (p.vectorCheck == VectorCheck::EntryNotZero && entry == 0) {
        LOG(ERROR) << "download dfu failed! " << entryRead;
        return -1;
    }

    // Clearing first stops a READY_VALUE left by an earlier stub from passing as this one's.
    if (p.clearReadyBeforeStart)
        writeMemoryU32(m_profile.readyWord, 0);
    // The stub is started at its entry with its own stack.
    if (resume(static_cast<int>(entry), static_cast<int>(stack)) != 0) {
        LOG(ERROR) << "Resume Failed!";
        return -1;
    }
    // Kovu waits 2 ms first and then polls 600 times; the other families poll 6000 times.
    if (p.readyWaitMs)
        sleepMs(p.readyWaitMs);

    bool ready = false;
    // Up to readyPolls reads, READY_POLL_MS apart. A failed read leaves 0 and counts as not ready.
    for (unsigned int i = 0; i < p.readyPolls && !ready; ++i) {
        unsigned int value = 0;
        readMemoryU32(m_profile.readyWord, 1, &value);
        ready = value == READY_VALUE;
        if (!ready)
            sleepMs(READY_POLL_MS);
    }
    if (!ready) {
        LOG(ERROR) << p.timeoutText;
        return -1;
    }
    // The ready word is cleared after success, so the next start cannot see a stale value.
    writeMemoryU32(m_profile.readyWord, 0);
    LOG(INFO) << "GoToDFU success!";
    return 0;
}
