// The system configuration area: boot information, the image table and the
// range check that keeps both (and the stored images) from being overwritten.
#include "command.h"

#include "connection.h"
#include "common/lebytes.h"

#include "chipInfo/chipinfo.h"
#include "fileoperate/imagerecords.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <vector>

namespace {
// Operation byte placed at request offset 0; readScaTable sends SCA_READ and writeSca sends
// SCA_WRITE.
constexpr unsigned char SCA_READ = 0x00;
constexpr unsigned char SCA_WRITE = 0x01;
constexpr unsigned int SCA_REQUEST_HEADER = 7;    // operation, u32 address, u16 n
constexpr unsigned int SCA_REPLY_HEADER = 8;      // status, operation echo, u32 address echo, u16 n echo
// Reply area for boot-information writes and raw downloads; writeSca asks only for the status byte
// and copies at most this many bytes of the reply into a scratch buffer that is then discarded.
constexpr unsigned int SCA_WRITE_ROOM = 8;
// A full write frame is 7 header bytes + 1024 data + 8 frame bytes = 1039, which is exactly the
// connection's SMALL_BUFFER.
constexpr unsigned int SCA_MAX_DATA = 1024;

constexpr unsigned int TABLE_OFFSET = 64;         // from the flash start
constexpr unsigned int TABLE_ENTRIES = imagelayout::img::TABLE_ENTRIES;
constexpr unsigned int ENTRY_SIZE = imagelayout::img::RECORD_SIZE;
// The whole table is fetched by one read, so this product travels in the u16 length field of the
// request.
constexpr unsigned int TABLE_SIZE = TABLE_ENTRIES * ENTRY_SIZE;
// Six u32 fields of 4 bytes each; the same count is used by bootInfoToBytes, bootInfoFromBytes and
// the reset payload.
constexpr unsigned int BOOT_INFO_SIZE = 24;

// Room kept behind a stored image: its trailer, or the secure header in security mode.
constexpr std::uint64_t TRAILER_ROOM = imagelayout::trailer::SIZE;
constexpr std::uint64_t SECURE_HEADER_ROOM = imagelayout::secure::HEADER_SIZE;

// Echo values for which the chip's length echo is meaningful.
bool lengthEchoChecked(unsigned char echo)
{
    // Only echoes 0x00 and 0x10 make callers compare the u16 at reply offset 6 with the requested
    // length; any other echo skips that comparison.
    return echo == 0x00 || echo == 0x10;
}

std::uint64_t firmwareAreaSize()
{
    // The end address is inclusive, hence the +1, and the sum is done in 64 bits so it cannot
    // wrap; with a start of 0x1000 and an end of 0x1FFF the size would be 0x1000.
    return static_cast<std::uint64_t>(chipInfo::FLASH_END_ADDR) + 1 - chipInfo::FW_START_ADDR;
}

bool describesFirmware(std::uint32_t binSize, std::uint32_t loadAddr)
{
    // A record counts as firmware when its size is nonzero and strictly below the area size, and
    // its load address lies inclusively between the firmware start and the flash end.
    return binSize != 0 && binSize < firmwareAreaSize() && loadAddr >= chipInfo::FW_START_ADDR &&
           loadAddr <= chipInfo::FLASH_END_ADDR;
}

void bootInfoToBytes(const tagBootInfo& info, unsigned char* out)
{
    // Wire layout is six little-endian u32 values at offsets 0, 4, ..., 20; bootInfoFromBytes must
    // read them back in the same order.
    le::put32(out + 0, info.bin_size);
    le::put32(out + 4, info.check_sum);
    le::put32(out + 8, info.load_addr);
    le::put32(out + 12, info.run_addr);
    le::put32(out + 16, info.spi_access_mode);
    le::put32(out + 20, info.boot_config);
}

void bootInfoFromBytes(const unsigned char* in, tagBootInfo& info)
{
    info.bin_size = le::get32(in + 0);
    info.check_sum = le::get32(in + 4);
    info.load_addr = le::get32(in + 8);
    info.run_addr = le::get32(in + 12);
    info.spi_access_mode = le::get32(in + 16);
    info.boot_config = le::get32(in + 20);
}

tagImgInfo imageInfoToRecord(const ImageInfo& info)
{
    // Value-initialised so that comment bytes past the copied text stay zero.
    tagImgInfo r{};
    r.pattern = static_cast<std::uint16_t>(info.pattern);
    r.version = static_cast<std::uint16_t>(info.version);
    r.bin_size = static_cast<std::uint32_t>(info.bin_size);
    r.check_sum = static_cast<std::uint32_t>(info.check_sum);
    r.load_addr = static_cast<std::uint32_t>(info.load_addr);
    r.run_addr = static_cast<std::uint32_t>(info.run_addr);
    r.spi_access_mode = static_cast<std::uint32_t>(info.spi_access_mode);
    r.boot_config = static_cast<std::uint32_t>(info.boot_config);
    // Longer comments are cut to the field size with no terminator added; recordToImageInfo bounds
    // the read with strnlen, so a field filled to the brim still round-trips.
    std::memcpy(r.comments, info.comments.data(), std::min<size_t>(info.comments.size(), sizeof(r.comments)));
    return r;
}

bool hasPattern(const unsigned char* entry)
{
    // A slot without the pattern is treated as empty by getImgInfo and getImgInfoByIndex.
    return le::get16(entry + imagelayout::img::OFF_PATTERN) == imagelayout::img::PATTERN;
}

std::uint32_t tableAddress(unsigned int index)
{
    // Index 0 is the table start used for the whole-table read; index 2, for example, lies at
    // FLASH_START_ADDR + 64 + 2 * ENTRY_SIZE.
    return chipInfo::FLASH_START_ADDR + TABLE_OFFSET + ENTRY_SIZE * index;
}

bool indexInTable(int index)
{
    // Negative indexes are rejected here, before callers cast the index to unsigned for
    // tableAddress.
    return index >= 0 && index < static_cast<int>(TABLE_ENTRIES);
}

bool overlaps(std::uint64_t aStart, std::uint64_t aEnd, std::uint64_t bStart, std::uint64_t bEnd)
{
    // Both ranges are inclusive, so ranges that only touch count as overlapping: [0x100,0x1FF] and
    // [0x1FF,0x2FF] overlap, while [0x100,0x1FF] and [0x200,0x2FF] do not.
    return aStart <= bEnd && bStart <= aEnd;
}
}

ImageInfo recordToImageInfo(const tagImgInfo& r, int index)
{
    ImageInfo info;
    info.index = index;
    info.pattern = r.pattern;
    info.version = r.version;
    // Values above INT32_MAX turn negative here; isAddrValid casts them back through uint32_t to
    // recover the address and size.
    info.bin_size = static_cast<std::int32_t>(r.bin_size);
    info.check_sum = static_cast<std::int32_t>(r.check_sum);
    info.load_addr = static_cast<std::int32_t>(r.load_addr);
    info.run_addr = static_cast<std::int32_t>(r.run_addr);
    info.spi_access_mode = static_cast<std::int32_t>(r.spi_access_mode);
    info.boot_config = static_cast<std::int32_t>(r.boot_config);
    const char* text = reinterpret_cast<const char*>(r.comments);
    info.comments.assign(text, strnlen(text, sizeof(r.comments)));
    return info;
}

// Read request: operation, address, n. The reply lands in reply (room bytes).
int Command::readScaTable(unsigned int address, unsigned short length, unsigned char* reply, unsigned short room)
{
    // The request is the header only and carries no data bytes; the default operation overload
    // then requires the chip's reply payload to fill all room bytes.
    unsigned char request[SCA_REQUEST_HEADER] = {SCA_READ};
    le::put32(request + 1, address);
    le::put16(request + 5, length);
    return m_connection->operation(CMD_SYSTEM_CONFIG, request, sizeof(request), reply, room);
}

int Command::writeSca(unsigned int address, const unsigned char* data, unsigned int length, unsigned short room)
{
    // Length is written as a u16 below, so callers keep it within range: 24 for boot information,
    // ENTRY_SIZE for table entries, at most 1024 for downloads.
    std::vector<unsigned char> request(SCA_REQUEST_HEADER + length);
    request[0] = SCA_WRITE;
    le::put32(&request[1], address);
    le::put16(&request[5], length);
    if (length > 0)
        std::memcpy(&request[SCA_REQUEST_HEADER], data, length);
    std::vector<unsigned char> reply(room, 0);
    return m_connection->operation(CMD_SYSTEM_CONFIG, request.data(), static_cast<unsigned short>(request.size()),
                                   reply.data(), room, STATUS_ONLY);
}

int Command::setBootInfo(tagBootInfo info)
{
    unsigned char data[BOOT_INFO_SIZE];
    bootInfoToBytes(info, data);
    // The null test comes first because writeSca dereferences m_connection; the log text names
    // deletion since deleteFirmware uses this call to clear the boot information.
    if (m_connection == nullptr || writeSca(chipInfo::FLASH_START_ADDR, data, sizeof(data), SCA_WRITE_ROOM) != 0) {
        LOG(ERROR) << "delete bootinfo failed!";
        return -1;
    }
    return 0;
}

int Command::getBootInfoBySystemConfig(tagBootInfo& info)
{
    if (m_connection == nullptr) {
        LOG(ERROR) << "get bootinfo failed!";
        return -1;
    }
    // The read carries the caller's record as its data bytes.
    unsigned char request[SCA_REQUEST_HEADER + BOOT_INFO_SIZE] = {SCA_READ};
    le::put32(request + 1, chipInfo::FLASH_START_ADDR);
    le::put16(request + 5, BOOT_INFO_SIZE);
    // The reply must be the 8-byte reply header plus the 24-byte record, 32 bytes in all, or the
    // default overload fails.
    bootInfoToBytes(info, request + SCA_REQUEST_HEADER);
    unsigned char reply[SCA_REPLY_HEADER + BOOT_INFO_SIZE] = {0};
    if (m_connection->operation(CMD_SYSTEM_CONFIG, request, sizeof(request), reply, sizeof(reply)) != 0) {
        LOG(ERROR) << "get bootinfo failed!";
        return -1;
    }
    return acceptBootInfo(reply + SCA_REPLY_HEADER, info, false);
}

// The presence rule shared by both boot-information readers; the flash read
// logs the firmware area's size in hexadecimal too.
int Command::acceptBootInfo(const unsigned char* bytes, tagBootInfo& info, bool hexAreaSize)
{
    // info is overwritten even when the record is rejected, so the caller sees the values that
    // were read.
    bootInfoFromBytes(bytes, info);
    if (describesFirmware(info.bin_size, info.load_addr)) {
        LOG(INFO) << "get boot info successfully";
        return 0;
    }
    LOG(INFO) << "size:" << std::hex << info.bin_size;
    LOG(INFO) << "loadaddr:" << std::hex << info.load_addr;
    LOG(INFO) << "startaddr:" << std::hex << chipInfo::FW_START_ADDR;
    LOG(INFO) << "endaddr:" << std::hex << chipInfo::FLASH_END_ADDR;
    if (hexAreaSize)
        LOG(INFO) << "fsize:" << std::hex << firmwareAreaSize();
    else
        LOG(INFO) << "fsize:" << firmwareAreaSize();
    LOG(INFO) << "no data in boot info sector";
    return -1;
}

// Appends the slots that pass the checks to image.images without clearing it first; each appended
// ImageInfo keeps its table slot as its index, gaps included.
int Command::getImgInfo(ChipImage& image)
{
    if (m_connection == nullptr)
        return -1;
    LOG(INFO) << "getImgInfo";
    std::vector<unsigned char> reply(SCA_REPLY_HEADER + TABLE_SIZE, 0);
    if (readScaTable(tableAddress(0), TABLE_SIZE, reply.data(), static_cast<unsigned short>(reply.size())) != 0) {
        LOG(ERROR) << "getImgInfo failed!";
        return -1;
    }
    // Reply byte 1 is the operation echo: 0x00 means normal mode with the length checked, 0x10
    // means security mode with the length checked, and 0x01 means normal mode with the length
    // unchecked.
    unsigned char echo = reply[1];
    image.securityMode = echo > 1;
    if (image.securityMode)
        LOG(INFO) << "security Mode";
    // Bytes 6..7 of the reply header hold the echoed u16 length (status, operation, u32 address,
    // then n).
    if (lengthEchoChecked(echo) && le::get16(&reply[6]) != TABLE_SIZE) {
        LOG(ERROR) << "getImgInfo data failed!";
        return -1;
    }
    for (unsigned int i = 0; i < TABLE_ENTRIES; ++i) {
        const unsigned char* entry = &reply[SCA_REPLY_HEADER + ENTRY_SIZE * i];
        if (!hasPattern(entry))
            continue;
        tagImgInfo record = imagelayout::decodeImgInfo(entry, false);
        // Slots that carry the pattern but fail the size or address test are logged and left out
        // of image.images.
        if (describesFirmware(record.bin_size, record.load_addr)) {
            ImageInfo info = recordToImageInfo(record, static_cast<int>(i));
            image.images.push_back(info);
            LOG(INFO) << "image:" << i << ", comm:" << info.comments << ", size: " << std::hex << record.bin_size;
        } else {
            LOG(INFO) << "getImgInfo,the app size or load address is out of range. index:" << i;
            LOG(INFO) << "appsize:" << record.bin_size;
            LOG(INFO) << "fw start addr:" << chipInfo::FW_START_ADDR;
            LOG(INFO) << "load addr:" << record.load_addr;
            LOG(INFO) << "flash end addr:" << chipInfo::FLASH_END_ADDR;
        }
    }
    return 0;
}

// Returns -2 for a bad index and -1 for a link failure or a length-echo mismatch; an empty slot
// still returns 0 and leaves entry untouched.
int Command::getImgInfoByIndex(int index, tagImgInfo& entry)
{
    if (m_connection == nullptr)
        return -1;
    if (!indexInTable(index)) {
        LOG(ERROR) << "getImgInfo failed! index out of range: " << index;
        return -2;
    }
    unsigned char reply[SCA_REPLY_HEADER + ENTRY_SIZE] = {0};
    if (readScaTable(tableAddress(static_cast<unsigned int>(index)), ENTRY_SIZE, reply, sizeof(reply)) != 0) {
        LOG(ERROR) << "getImgInfo failed!";
        return -1;
    }
    if (lengthEchoChecked(reply[1]) && le::get16(reply + 6) != ENTRY_SIZE)
        return -1;
    const unsigned char* record = reply + SCA_REPLY_HEADER;
    if (hasPattern(record)) {
        // The decode replaces the whole struct, so the caller's index is saved and restored around
        // it.
        std::uint32_t keptIndex = entry.index;
        entry = imagelayout::decodeImgInfo(record, false);
        entry.index = keptIndex;
    }
    return 0;
}

int Command::deleteFirmware(int index)
{
    if (m_connection == nullptr)
        return -1;
    LOG(INFO) << "deleteFirmware";
    if (!indexInTable(index)) {
        LOG(ERROR) << "deleteFirmware failed! index out of range: " << index;
        return -2;
    }
    // Zero-initialised: an empty slot leaves it all zeros, and the boot comparison below then
    // cannot match a record that passes describesFirmware.
    tagImgInfo entry{};
    if (getImgInfoByIndex(index, entry) != 0)
        return -1;
    const unsigned char zeros[ENTRY_SIZE] = {0};
    if (writeSca(tableAddress(static_cast<unsigned int>(index)), zeros, ENTRY_SIZE, SCA_REPLY_HEADER + ENTRY_SIZE) != 0) {
        LOG(ERROR) << "deleteFirmware failed!";
        return -1;
    }
    // The entry is gone; the boot information is cleared only when it starts that image.
    tagBootInfo boot;
    // The entry is already erased by this point, so a missing or absent boot record still counts
    // as success.
    if (getBootInfoBySystemConfig(boot) != 0)
        return 0;
    // boot_config is not compared; a match on the other five fields is enough to clear the boot
    // information.
    if (boot.bin_size == entry.bin_size && boot.check_sum == entry.check_sum && boot.load_addr == entry.load_addr &&
        boot.run_addr == entry.run_addr && boot.spi_access_mode == entry.spi_access_mode)
        return setBootInfo(tagBootInfo());
    return 0;
}

int Command::setImgInfo(const ImageInfo& info)
{
    if (m_connection == nullptr)
        return -1;
    if (!indexInTable(info.index)) {
        LOG(ERROR) << "setImgInfo failed! index out of range: " << info.index;
        return -2;
    }
    unsigned char entry[ENTRY_SIZE];
    imagelayout::encodeImgInfo(imageInfoToRecord(info), entry);
    return setImgInfo(tableAddress(static_cast<unsigned int>(info.index)), entry);
}

// No range check is made on address; entry must point to ENTRY_SIZE readable bytes.
int Command::setImgInfo(unsigned int address, unsigned char* entry)
{
    if (m_connection == nullptr || entry == nullptr)
        return -1;
    LOG(INFO) << "setImgInfo";
    if (writeSca(address, entry, ENTRY_SIZE, SCA_REPLY_HEADER + ENTRY_SIZE) != 0) {
        LOG(ERROR) << "setImgInfo failed!";
        return -1;
    }
    return 0;
}

// Every conflict returns -2; the checks run in order: reversed range, boot area, NVDS when asked,
// then each stored image.
int Command::isAddrValid(unsigned int start, unsigned int end, const ChipImage& image, bool checkNvds)
{
    if (end < start) {
        LOG(ERROR) << "Address range invalid. start:" << std::hex << start << " end:" << end;
        return -2;
    }
    if (overlaps(start, end, chipInfo::BOOT_START_ADDR, chipInfo::BOOT_END_ADDR)) {
        LOG(ERROR) << "Address conflict with boot info. start:" << std::hex << start << " end:" << end;
        return -2;
    }
    if (checkNvds && overlaps(start, end, chipInfo::NVDS_START_ADDR, chipInfo::NVDS_END_ADDR)) {
        LOG(ERROR) << "Address conflict with nvds. start:" << std::hex << start << " end:" << end;
        LOG(ERROR) << "startaddr:" << std::hex << chipInfo::NVDS_START_ADDR;
        LOG(ERROR) << "endaddr:" << std::hex << chipInfo::NVDS_END_ADDR;
        return -2;
    }
    // Each stored image is extended past its end by either the secure header or the trailer,
    // chosen by the mode that getImgInfo detected.
    const std::uint64_t room = image.securityMode ? SECURE_HEADER_ROOM : TRAILER_ROOM;
    for (const ImageInfo& stored : image.images) {
        std::uint64_t storedStart = static_cast<std::uint32_t>(stored.load_addr);
        // This is computed in 64 bits; with load 0x10000, size 0x2000 and room R the protected
        // range is [0x10000, 0x12000+R], and because ranges are inclusive a start exactly at
        // 0x12000+R is also refused.
        std::uint64_t storedEnd = storedStart + static_cast<std::uint32_t>(stored.bin_size) + room;
        if (overlaps(start, end, storedStart, storedEnd)) {
            LOG(ERROR) << "Address conflict with firmware. start:" << std::hex << start << " end:" << end;
            return -2;
        }
    }
    return 0;
}

bool Command::isAddressInSCA(unsigned int address)
{
    // Uses the same inclusive bounds as the boot-area check in isAddrValid.
    return address >= chipInfo::BOOT_START_ADDR && address <= chipInfo::BOOT_END_ADDR;
}

int Command::downloadFlashSCA(unsigned int length, unsigned char* data, unsigned int address, unsigned int offset)
{
    // One frame's worth at most; a longer run would wrap the u16 length fields.
    if (m_connection == nullptr || data == nullptr || length > SCA_MAX_DATA) {
        LOG(ERROR) << "download data failed!";
        return -1;
    }
    // The bytes sent start at data + offset; the caller must make sure length bytes are readable
    // there.
    if (writeSca(address, data + offset, length, SCA_WRITE_ROOM) != 0) {
        LOG(ERROR) << "download data failed!";
        return -1;
    }
    return 0;
}

int Command::resetRunFirmware(const ImageInfo& info)
{
    if (m_connection == nullptr)
        return -1;
    tagBootInfo boot;
    // pattern, version and comments have no place in the 24-byte reset payload and are dropped.
    boot.bin_size = static_cast<std::uint32_t>(info.bin_size);
    boot.check_sum = static_cast<std::uint32_t>(info.check_sum);
    boot.load_addr = static_cast<std::uint32_t>(info.load_addr);
    boot.run_addr = static_cast<std::uint32_t>(info.run_addr);
    boot.spi_access_mode = static_cast<std::uint32_t>(info.spi_access_mode);
    boot.boot_config = static_cast<std::uint32_t>(info.boot_config);
    unsigned char payload[BOOT_INFO_SIZE];
    bootInfoToBytes(boot, payload);
    return resetRunFirmware(payload);
}

int Command::resetRunFirmware(unsigned char* bootInfo)
{
    if (m_connection == nullptr || bootInfo == nullptr)
        return -1;
    LOG(INFO) << "resetRunFirmware";
    // For CMD_RESET, operation returns straight after sending without reading a reply, so no reply
    // area is given.
    if (m_connection->operation(CMD_RESET, bootInfo, BOOT_INFO_SIZE, nullptr, 0) != 0) {
        LOG(ERROR) << "resetRunFirmware failed!";
        return -1;
    }
    return 0;
}
