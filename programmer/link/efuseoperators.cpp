/*
 * Carries the eFuse commands of one chip family over a Connection, plus the steps downloadEfuse
 * builds on. Reads and writes are CMD_EFUSE frames whose payload starts with a sub-command, a
 * 16-bit offset and a 16-bit length. The family profile supplies the read-clock registers and the
 * CRC engine's base and source. openEfuseReadClock saves register values into m_saved and
 * closeEfuseReadClock writes them back, so the two must run in that order on one object;
 * checkWrittenCRCwithHW brackets one engine run between them.
 */
#include "efuseoperators.h"

#include "connection.h"
#include "sleeper.h"

#include "chipInfo/chipinfo.h"
#include "common/crc32.h"
#include "common/lebytes.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
constexpr unsigned char SUB_WRITE = 0x00;
constexpr unsigned char SUB_READ = 0x01;
constexpr unsigned int REQUEST_HEADER = 5;  // sub-command, u16 offset, u16 length
constexpr unsigned int REPLY_HEADER = 6;    // status, sub-command, u16 offset, u16 length
constexpr unsigned int WRITE_REPLY_ROOM = 6;
constexpr unsigned long FIELD_MAX = 0xFFFF;
// The reply frame of a read must fit the link's reply buffer.
constexpr unsigned long READ_MAX = linkFrame::SMALL_BUFFER - linkFrame::OVERHEAD - REPLY_HEADER;
}

int efuseReadCommand(Connection* conn, unsigned long offset, unsigned long length, unsigned char* data)
{
    if (conn == nullptr)
        return -1;
    if (length % 4 != 0 || data == nullptr)
        return -2;
    // The request carries 16-bit fields: a wider offset would be read from elsewhere.
    if (offset > FIELD_MAX || length > READ_MAX) {
        LOG(ERROR) << "readEfuse: offset " << offset << " length " << length << " out of range";
        return -2;
    }
    unsigned char request[REQUEST_HEADER] = {SUB_READ};
    le::put16(request + 1, static_cast<unsigned int>(offset));
    le::put16(request + 3, static_cast<unsigned int>(length));
    // The reply room is the data plus its 6-byte header, e.g. 10 bytes for a 4-byte read.
    const unsigned short room = static_cast<unsigned short>(length + REPLY_HEADER);
    std::vector<unsigned char> reply(room, 0);
    if (conn->operation(CMD_EFUSE, request, sizeof(request), reply.data(), room) != 0)
        return -1;
    // A reply for another offset or length is refused before anything is copied, so data is left
    // unchanged on every failure.
    if (le::get16(&reply[2]) != offset || le::get16(&reply[4]) != length)
        return -1;
    std::memcpy(data, reply.data() + REPLY_HEADER, length);
    return 0;
}

int cCmdOperateFamily::readEfuse(Connection* conn, unsigned long offset, unsigned long length, unsigned char* data)
{
    return efuseReadCommand(conn, offset, length, data);
}

int cCmdOperateFamily::writeEfuse(Connection* conn, unsigned long offset, unsigned long length, unsigned char* data)
{
    if (conn == nullptr)
        return -1;
    // A fuse blown in the wrong place cannot be undone: nothing cut, nothing past the end.
    if ((data == nullptr && length > 0) || offset > FIELD_MAX || length > FIELD_MAX ||
        offset + length > efuse::SIZE) {
        LOG(ERROR) << "writeEfuse: offset " << offset << " length " << length << " refused";
        return -2;
    }
    // The payload follows the 5-byte header, so a 172-byte key image makes a 177-byte request.
    std::vector<unsigned char> request(REQUEST_HEADER + length, 0);
    request[0] = SUB_WRITE;
    le::put16(&request[1], static_cast<unsigned int>(offset));
    le::put16(&request[3], static_cast<unsigned int>(length));
    // A zero length skips the copy, since data may then be null.
    if (length > 0)
        std::memcpy(&request[REQUEST_HEADER], data, length);
    unsigned char reply[WRITE_REPLY_ROOM] = {0};
    // The reply bytes are not examined; only the return of operation decides the result.
    if (conn->operation(CMD_EFUSE, request.data(), static_cast<unsigned short>(request.size()), reply,
                        sizeof(reply), STATUS_ONLY) != 0)
        return -1;
    return 0;
}

bool cCmdOperateFamily::checkEfuseWritable(Connection* conn, unsigned int offset, const efuseNameType& name)
{
    if (conn == nullptr)
        return false;
    // Only the two kinds with fixed places are read; any other type is reported writable without
    // touching the chip.
    if (name.type == EfuseType::smt || name.type == EfuseType::testmode) {
        // For a key image this is its CRC word, for the mode control the word itself.
        unsigned char word[4] = {0};
        if (readEfuse(conn, offset, sizeof(word), word) != 0) {
            LOG(ERROR) << "Read Efuse Failed!";
            return false;
        }
        // Any set bit in the word refuses the write; only an all-zero word lets it through.
        if (le::get32(word) != 0) {
            LOG(ERROR) << "Not Allowed to Write Efuse Data Because CRC32 Has Already Been Written!";
            return false;
        }
    }
    LOG(INFO) << "Efuse is Allowed to Write";
    return true;
}

bool cCmdOperateFamily::checkEfuseDataValidity(unsigned char* data, unsigned int size, const efuseNameType& name,
                                               unsigned int& crc)
{
    if (data == nullptr || size < efuse::CRC_SIZE) {
        LOG(ERROR) << "input efuse data size invalid!";
        return false;
    }
    unsigned int value = efuse::CRC_START;
    if (name.type == EfuseType::smt) {
        CRC32 engine;
        // The CRC covers bytes 4 onward (168 of a 172-byte key image) and must equal the word
        // le::get32 reads from bytes 0..3.
        engine.Process(data + efuse::CRC_SIZE, size - efuse::CRC_SIZE, &value);
        const unsigned int stored = le::get32(data);
        if (stored != value) {
            LOG(ERROR) << "CRC32 not match! data crc: " << stored << "calculate crc: " << value;
            return false;
        }
    }
    crc = value;
    return true;
}

int cCmdOperateFamily::openEfuseReadClock(Connection* conn)
{
    if (conn == nullptr)
        return -1;
    // Rows run in profile order; a register listed twice, as in the Tarvex table, is read again at
    // its second row and so sees the first row's write. An empty table returns 0 having touched
    // nothing.
    for (const efuse::ClockRow& row : m_profile.clock) {
        unsigned int value = 0;
        if (getRegisterValue(conn, row.address, &value) != 0)
            return -1;
        if (row.slot != efuse::NO_SLOT)
            m_saved[row.slot] = value;
        if (setRegisterValue(conn, row.address, (value & row.keep) | row.set) != 0)
            return -1;
    }
    return 0;
}

int cCmdOperateFamily::closeEfuseReadClock(Connection* conn)
{
    if (conn == nullptr)
        return -1;
    const auto& rows = m_profile.clock;
    // Restores slot 0, 1, 2 and so on, stopping at the first slot no row names; slotsInOrder rules
    // out gaps, so every saved value is written back. Before any open, every saved value is 0.
    for (int slot = 0;; ++slot) {
        const auto row = std::find_if(rows.begin(), rows.end(), [slot](const efuse::ClockRow& r) { return r.slot == slot; });
        if (row == rows.end())
            return 0;
        if (setRegisterValue(conn, row->address, m_saved[slot]) != 0)
            return -1;
    }
}

bool cCmdOperateFamily::checkWrittenCRCwithHW(Connection* conn, unsigned int& crc)
{
    namespace eng = efuse::crcEngine;
    if (conn == nullptr)
        return false;
    if (openEfuseReadClock(conn) != 0) {
        LOG(ERROR) << "Open Efuse Read Clock Failed!";
        return false;
    }
    // The caller compares the result with the image's CRC: a failed register
    // access shows up there as a mismatch.
    const unsigned int base = m_profile.crcBase;
    // The source address is set first, then the word count in CTRL bits 16..21 (42 words, 168
    // bytes) with the other bits kept, and only then the start bit.
    setRegisterValue(conn, base + eng::SOURCE, m_profile.crcSource);
    unsigned int ctrl = 0;
    getRegisterValue(conn, base + eng::CTRL, &ctrl);
    setRegisterValue(conn, base + eng::CTRL, (ctrl & eng::WORDS_MASK) | eng::WORDS_SMT);
    setRegisterValue(conn, base + eng::START, eng::GO);

    bool done = false;
    // At most POLLS reads with 1 ms sleeps between them, about 2 s plus link time.
    for (unsigned int i = 0; i < eng::POLLS && !done; ++i) {
        unsigned int status = 0;
        getRegisterValue(conn, base + eng::STATUS, &status);
        done = (status & eng::DONE) != 0;
        if (!done)
            sleepMs(1);
    }
    if (!done) {
        LOG(ERROR) << "read efuse hardware crc time out";
        // The clock registers still go back to what they were.
        if (closeEfuseReadClock(conn) != 0)
            LOG(ERROR) << "Close Efuse Read Clock Failed!";
        return false;
    }
    // Cleared first, so a failed RESULT read leaves 0 rather than the caller's old value.
    crc = 0;
    getRegisterValue(conn, base + eng::RESULT, &crc);
    // A failed restore fails the check even though crc already holds the engine result.
    if (closeEfuseReadClock(conn) != 0) {
        LOG(ERROR) << "Close Efuse Read Clock Failed!";
        return false;
    }
    return true;
}

// Each constructor looks up its own product type, and every type used here has a row in the
// profile table. The profile is held by reference and lives in static storage. Zenta derives
// straight from cCmdOperateFamily, so its clock and engine steps stay protected.
cCmdOperateTarvex::cCmdOperateTarvex() : cCmdOperateClocked(*efuse::findFamilyProfile(CHIP_TARVEX)) {}
cCmdOperateKovu::cCmdOperateKovu() : cCmdOperateClocked(*efuse::findFamilyProfile(CHIP_KOVU)) {}
cCmdOperateZenta::cCmdOperateZenta() : cCmdOperateFamily(*efuse::findFamilyProfile(CHIP_ZENTA)) {}
cCmdOperateTarvexII::cCmdOperateTarvexII() : cCmdOperateClocked(*efuse::findFamilyProfile(CHIP_TARVEX2)) {}
cCmdOperateTarvexIIbt::cCmdOperateTarvexIIbt() : cCmdOperateClocked(*efuse::findFamilyProfile(CHIP_TARVEX2BT)) {}
