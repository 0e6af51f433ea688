// eFuse through the probe: reads through the running DFU stub, the data-key
// load of a secure chip, and the eFuse controller driven register by register.
#include "jlinkfamily.h"

#include "common/lebytes.h"
#include "link/efuseoperators.h"
#include "link/sleeper.h"

#include <glog/logging.h>

#include <cstring>

// Reads go through the DFU stub command path with this object, so the stub has to be running
// first.
int cjLinkFamily::readEfuse(unsigned long offset, unsigned long length, unsigned char* data)
{
    return dfuReadEfuse(offset, length, data);
}

int cjLinkFamily::dfuReadEfuse(unsigned long offset, unsigned long length, unsigned char* data)
{
    return efuseReadCommand(this, offset, length, data);
}

bool cjLinkFamily::fetchDataKey()
{
    using namespace jlinkKeyEngine;
    // A profile with keyLoad false, such as Zenta's, skips the whole key load and reports success.
    if (!m_profile.keyLoad)
        return true;
    LOG(INFO) << "enter fetch_Data_key_after_write";
    LOG(INFO) << "check secure mode";
    unsigned char word[4] = {0, 0, 0, 0};
    if (readEfuse(ENC_MODE_OFFSET, sizeof word, word) != 0) {
        LOG(ERROR) << "read Efuse Data Failed!";
        return false;
    }
    // The mode is taken from the low two bytes of the word at ENC_MODE_OFFSET; 0 means non-secure,
    // and then nothing is loaded.
    const unsigned int mode = le::get16(word);
    LOG(INFO) << "read encMode value is " << mode;
    if (mode == 0) {
        LOG(INFO) << "none-secure mode ,return !";
        return true;
    }
    LOG(INFO) << "start fetch data key !";
    const char* const accessFailed = "fetch_Data_key_after_write access memory failed";
    unsigned int keyWord = 0;
    // The steps run in order: clear, copy one word from WORD_FROM to WORD, set the source, then
    // start. The first access that fails returns false.
    if (writeMemoryU32(CLEAR, 0) != 0 || readMemoryU32(WORD_FROM, 1, &keyWord) != 0 ||
        writeMemoryU32(WORD, keyWord) != 0 || writeMemoryU32(SOURCE, SOURCE_VALUE) != 0 ||
        writeMemoryU32(START, START_VALUE) != 0) {
        LOG(ERROR) << accessFailed;
        return false;
    }
    bool busy = true;
    // START's busy bit is polled up to POLLS times, POLL_MS apart. If it is still set after the
    // last poll, the load is a timeout.
    for (unsigned int i = 0; i < POLLS; ++i) {
        unsigned int status = 0;
        if (readMemoryU32(START, 1, &status) != 0) {
            LOG(ERROR) << accessFailed;
            return false;
        }
        busy = (status & BUSY_BIT) != 0;
        if (!busy)
            break;
        sleepMs(POLL_MS);
    }
    if (busy) {
        LOG(ERROR) << "fetch_Data_key_after_write key engine timeout";
        return false;
    }
    // LOAD is written only after the engine has reported idle.
    if (writeMemoryU32(LOAD, 1) != 0) {
        LOG(ERROR) << accessFailed;
        return false;
    }
    LOG(INFO) << "fetch_Data_key_after_write succeed";
    return true;
}

// Returns 0 as soon as every bit in bits is set. It returns -1 on a failed read or after POLLS
// reads.
int cjLinkFamily::waitEfuseController(uint32_t address, uint32_t bits)
{
    using namespace jlinkEfuseController;
    for (unsigned int i = 0; i < POLLS; ++i) {
        unsigned int value = 0;
        if (readMemoryU32(address, 1, &value) != 0)
            return -1;
        if ((value & bits) == bits)
            return 0;
        sleepMs(POLL_MS);
    }
    return -1;
}

int cjLinkFamily::registerWriteEfuse(unsigned long offset, unsigned long length, unsigned char* data)
{
    using namespace jlinkEfuseController;
    const uint32_t f = m_profile.efuseController;
    // Profiles without a controller base (Tarvex, Kovu) use cjLinkOperate's own routine.
    if (f == 0)
        return cjLinkOperate::registerWriteEfuse(offset, length, data);
    // Blown fuses stay blown: only whole words, only inside the eFuse.
    if (length % 4 != 0 || (data == nullptr && length > 0) || offset > efuse::SIZE || length > efuse::SIZE - offset) {
        // A refused range returns -2, which keeps it apart from -1 for a failed access. Because
        // offset <= SIZE is checked first, SIZE - offset cannot wrap. For example, offset SIZE-4
        // with length 8 is refused.
        LOG(ERROR) << "registerWriteEfuse: offset " << offset << " length " << length << " refused";
        return -2;
    }
    // The set-up writes go in table order, and the first one that fails stops the whole sequence.
    const struct {
        uint32_t address;
        uint32_t value;
    } setUp[] = {
        {f + CONTROL, CONTROL_VALUE}, {f + READ_ENABLE, 0},
        {TIMING_1, 0x10}, {TIMING_1, 0x130010},
        {TIMING_2, 0x16}, {TIMING_2, 0x150016},
        {TIMING_3, 0x12}, {TIMING_3, 0x90012},
        {PROGRAM, 0x2800}, {PROGRAM, 0x2801}, {PROGRAM, 0x2805},
    };
    for (const auto& step : setUp)
        if (writeMemoryU32(step.address, step.value) != 0)
            return -1;
    // The controller has to report READY_BIT in STATUS before any word is written.
    if (waitEfuseController(STATUS, READY_BIT) != 0)
        return -1;
    // Word i goes to f + offset + 4*i, and each write waits for WORD_DONE_BIT. For example, offset
    // 8 and length 8 write f+8 and then f+12.
    for (unsigned long i = 0; i < length / 4; ++i) {
        uint32_t word;
        std::memcpy(&word, data + 4 * i, sizeof word);  // host order
        if (writeMemoryU32(f + offset + 4 * i, word) != 0 || waitEfuseController(WORD_STATUS, WORD_DONE_BIT) != 0)
            return -1;
    }
    // Programming ends with the PROGRAM finish write and a wait for DONE_BIT; after that PROGRAM
    // and READ_ENABLE are put back.
    if (writeMemoryU32(PROGRAM, 0x2815) != 0 || waitEfuseController(STATUS, DONE_BIT) != 0)
        return -1;
    if (writeMemoryU32(PROGRAM, 0x2800) != 0 || writeMemoryU32(f + READ_ENABLE, 0x2801) != 0)
        return -1;
    return 0;
}

int cjLinkFamily::registerReadEfuse(unsigned long offset, unsigned long length, unsigned char* data)
{
    using namespace jlinkEfuseController;
    const uint32_t f = m_profile.efuseController;
    if (f == 0)
        return cjLinkOperate::registerReadEfuse(offset, length, data);
    // Misaligned lengths and a null buffer are refused with -2 before the clock is touched.
    if (length % 4 != 0 || data == nullptr)
        return -2;
    if (openEfuseReadClock() != 0) {
        LOG(ERROR) << "Open Efuse Read Clock Failed!";
        return -1;
    }
    unsigned int enable = 0;
    // Bit 0 of READ_ENABLE is set by read-modify-write, which keeps its other bits.
    if (readMemoryU32(f + READ_ENABLE, 1, &enable) != 0 || writeMemoryU32(f + READ_ENABLE, enable | 1u) != 0)
        return -1;
    // Each word is copied into data in host byte order, just as it was read.
    for (unsigned long i = 0; i < length / 4; ++i) {
        unsigned int word = 0;
        if (readMemoryU32(f + offset + 4 * i, 1, &word) != 0)
            return -1;
        std::memcpy(data + 4 * i, &word, sizeof word);
    }
    // A failure to close the read clock is only logged; the data is already read, so 0 is still
    // returned.
    if (closeEfuseReadClock() != 0)
        LOG(ERROR) << "Close Efuse Read Clock Failed!";
    return 0;
}
