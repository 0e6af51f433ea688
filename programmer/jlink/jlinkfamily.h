// The chip classes of the probe link share one implementation driven by a
// per-family profile: the RAM mailbox, the connect with its retries, the
// target check, the reset-pin pulse and the DFU stub start.
#ifndef TARVEX_JLINK_JLINKFAMILY_H
#define TARVEX_JLINK_JLINKFAMILY_H

#include "jlink/jlinkoperate.h"

#include <span>
#include <string>

// RAM mailbox layout, from the family's base address.
namespace jlinkMailbox {
constexpr unsigned int REQUEST_MAGIC = 0x00;
constexpr unsigned int REQUEST_LENGTH = 0x04;
constexpr unsigned int REPLY_MAGIC = 0x10;
constexpr unsigned int REPLY_LENGTH = 0x14;
constexpr unsigned int FRAME_AREA = 0x20;
constexpr unsigned int REPLY_HEADER_SIZE = 6;
constexpr unsigned char MAGIC[4] = {'K', 'L', 'E', 'V'};
constexpr unsigned int POLLS = 6000;
constexpr unsigned int POLLS_EXTERNAL_FLASH = 120000;
constexpr unsigned int POLL_MS = 1;
constexpr unsigned int SHORTEST_REPLY = 9;  // header, status byte, sum
}

// DFU stub start.
namespace jlinkDfu {
constexpr uint32_t READY_VALUE = 0x577F7F75;
constexpr unsigned int READY_POLL_MS = 1;
constexpr unsigned int BREAKPOINT_RUN_MS = 500;
constexpr unsigned int RUN_AND_HALT_MS = 200;
constexpr unsigned char BREAKPOINT_INDEX = 1;
constexpr uint32_t VTOR = 0xE000ED08;
constexpr uint32_t DEMCR = 0xE000EDFC;
constexpr uint32_t DEMCR_VECTOR_CATCH_RESET = 1;
constexpr uint32_t AIRCR = 0xE000ED0C;
constexpr uint32_t AIRCR_LOCAL_RESET = 0x05FA0001;
constexpr uint32_t PWR_WAKEUP_VALUE = 0x2AAAAA;
constexpr uint32_t PWR_WAKEUP_1_VALUE = 0x220;
// Interrupt set-up of the Tarvex after its stop.
constexpr uint32_t NVIC_CLEAR_ENABLE = 0xE000E180;
constexpr uint32_t NVIC_SET_ENABLE = 0xE000E100;
constexpr uint32_t TARVEX_CLOCK_REGISTER = 0xA000C558;
constexpr uint32_t TARVEX_CLOCK_VALUE = 0xA0010001;
// Kovu's guard and control words before its power set-up.
constexpr uint32_t KOVU_GUARD_ADDRESS = 0x4000A704;
constexpr uint32_t KOVU_GUARD_VALUE = 0x5AA5C33C;
constexpr uint32_t KOVU_CONTROL_ADDRESS = 0x4000A700;
constexpr uint32_t KOVU_CONTROL_VALUE = 0x01000000;
constexpr unsigned int RESET_PIN_LOW_MS = 160;
}

// Key engine that loads a secure chip's data key, and the eFuse word telling the mode.
namespace jlinkKeyEngine {
constexpr unsigned long ENC_MODE_OFFSET = 0x152;
constexpr uint32_t CLEAR = 0xA000D458;
constexpr uint32_t START = 0xA000D464;
constexpr uint32_t START_VALUE = 3;
constexpr uint32_t BUSY_BIT = 1;
constexpr uint32_t SOURCE = 0xA000D468;
constexpr uint32_t SOURCE_VALUE = 0xA0017060;
constexpr uint32_t WORD = 0xA000D46C;
constexpr uint32_t WORD_FROM = 0xA001720C;
constexpr uint32_t LOAD = 0xA000D470;
// The engine takes microseconds; a chip that never clears its busy bit must not hang the batch.
constexpr unsigned int POLLS = 1000;
constexpr unsigned int POLL_MS = 1;
}

// eFuse controller reached through the probe, from the family's base F.
namespace jlinkEfuseController {
constexpr uint32_t CONTROL = 0x400;       // F + 0x400
constexpr uint32_t CONTROL_VALUE = 0x10000050;
constexpr uint32_t READ_ENABLE = 0x404;   // F + 0x404
constexpr uint32_t TIMING_1 = 0xA000E254;
constexpr uint32_t TIMING_2 = 0xA000E258;
constexpr uint32_t TIMING_3 = 0xA000E25C;
constexpr uint32_t PROGRAM = 0xA000E260;
constexpr uint32_t STATUS = 0xA000E264;
constexpr uint32_t WORD_STATUS = 0xA0016410;
constexpr uint32_t READY_BIT = 1u << 0;
constexpr uint32_t DONE_BIT = 1u << 4;
constexpr uint32_t WORD_DONE_BIT = 1u << 6;
constexpr unsigned int POLLS = 10;
constexpr unsigned int POLL_MS = 1;
}

// One chip family on the probe link. Every row names its fields, so a new
// family is one more row and its thin class.
struct jlinkFamilyProfile {
    chipType productType;
    // Makes the family's named class; the agency holds one per product type.
    cjLinkOperate* (*create)();

    struct Mailbox {
        uint32_t base;
        unsigned int longestFrame;
        bool logOversizedFrame;
    } mailbox;

    struct Connect {
        int attempts;
        const char* selectFailText;
        const char* openFailText;  // null: no message
        bool installErrorHandler;
        bool logOpen;              // "start open jlink :" / "finish open jlink :"
        bool logTargetSetup;       // the three command results
        unsigned int resetPinLowMs;
    } connect;

    // The chip's identification word: the chip identification reports the
    // family for any of identifiedBy, the DFU start accepts only checkValue.
    struct Identity {
        uint32_t address;
        std::span<const uint32_t> identifiedBy;  // empty: never reported as this family
        uint32_t checkValue;
        const char* versionLog;
        bool versionLogHex;
        const char* mismatchText;
        bool mismatchShowsValue;
    } identity;

    // The stub's ready word, cleared by the DFU start and by a RAM image start.
    uint32_t readyWord;

    // DFU stub start.
    enum class Stop { BreakpointWithReset, Kovu, RunAndHalt, SpecialResetOrBreakpoint };
    enum class VectorCheck { None, EntryAndStack, EntryNotZero };
    struct Dfu {
        const char* procedureLog;
        const char* secondLog;
        const char* stubPath;      // under the working directory
        const char* typeFile;      // under the program folder; null: none
        Stop stop;
        uint32_t breakpoint;
        bool interruptSetup;       // the Tarvex interrupt and clock words after the stop
        uint32_t powerBase;        // MEM_PWR_WKUP, WKUP_1 and APPLY follow at +4 and +8; 0: none
        const char* powerReadFailText;
        const char* downloadFailText;
        bool downloadFailNamesFile;
        VectorCheck vectorCheck;
        bool clearReadyBeforeStart;
        unsigned int readyWaitMs;  // pause before the first read
        unsigned int readyPolls;
        const char* timeoutText;
    } dfu;

    // RAM image download.
    struct RamLoad {
        bool breakpointStop;      // stop at the DFU breakpoint (left set); else run and halt
        unsigned int stopMs;
        bool interruptSetup;      // the Tarvex interrupt and clock words
        bool kovuGuard;           // Kovu's guard and control words
        bool chipCheck;           // the DFU's identification check
        const char* downloadFailText;
        bool evenEntry;           // start at the entry with bit 0 cleared
        bool clearReadyWord;      // the DFU ready word cleared before the start
    } ram;

    // eFuse through the probe.
    bool keyLoad;                 // a secure chip loads its data key before NVDS items
    uint32_t efuseController;     // base F of the register routines; 0 = none
};

// Lower-case hex without prefix, as the probe link's log lines write words and addresses.
std::string jlinkHex(uint32_t value);

// The profile of a chip family (0, 1, 2, 4, 5); null for any other value.
const jlinkFamilyProfile* jlinkFamilyProfileOf(chipType type);

// Every family's profile.
std::span<const jlinkFamilyProfile> jlinkFamilyProfiles();

class cjLinkFamily : public cjLinkOperate
{
public:
    explicit cjLinkFamily(const jlinkFamilyProfile& profile) : m_profile(profile) {}
    // Closes the probe.
    ~cjLinkFamily() override;

    int sendReq(unsigned char* frame, unsigned int length) override;
    int receiveRsp(unsigned char* frame, unsigned int* length) override;
    int receiveRsp4ExFlash(unsigned char* frame, unsigned int* length) override;
    int connect(int speed, unsigned int& serialNumber, bool flag) override;
    bool isConnected() override;
    int resetPinWakeUpChip(unsigned int& serialNumber, bool close) override;
    int gotoDFU() override;
    int downloadBinToRam(const QString& path, unsigned int address, bool start) override;

    int readEfuse(unsigned long offset, unsigned long length, unsigned char* data) override;
    int dfuReadEfuse(unsigned long offset, unsigned long length, unsigned char* data) override;
    bool fetchDataKey() override;
    int registerReadEfuse(unsigned long offset, unsigned long length, unsigned char* data) override;
    int registerWriteEfuse(unsigned long offset, unsigned long length, unsigned char* data) override;

    // Writes the library's error text as one ERROR line.
    static void jlinkErrorOutHandler(const char* text);

    const jlinkFamilyProfile& profile() const { return m_profile; }

protected:
    // The family's DFU procedure: 0 the stub serves the mailbox, -10 no run address, -1 otherwise.
    int dfuProcedure();

private:
    int receive(unsigned char* frame, unsigned int* length, unsigned int polls, bool externalFlash);
    void breakpointStop(bool withReset, bool clearAfter = true);
    // 0 once the bits are set in the register, -1 after the controller's polls or a failed read.
    int waitEfuseController(uint32_t address, uint32_t bits);
    int specialReset();
    void kovuGuard();
    void interruptSetUp();
    int chipCheck();
    int powerSetUp();

    const jlinkFamilyProfile& m_profile;
};

#endif
