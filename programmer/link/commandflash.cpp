// Flash operations on the chip's flash memories, without the image table:
// erase, plain download, read back, identification, external-flash wiring.
#include "command.h"

#include "connection.h"
#include "progress.h"
#include "sleeper.h"
#include "common/lebytes.h"

#include "chipInfo/chipinfo.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <glog/logging.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ios>
#include <limits>
#include <vector>

namespace {
// Drives the chip's flash memories directly through the connection: whole and per-sector erase,
// plain downloads, reads into a buffer or a file, flash identification and external-flash wiring.
// Public methods return -1 without a connection, and those taking a FlashType refuse anything but
// internal, external and bt with -2. External operations first resend whatever wiring
// m_externalFlash holds. A download is a start frame, data frames of at most 1 KB, then an end
// frame carrying a byte sum. Downloads that begin inside the system configuration area, on chips
// not excluded in downloadFlash, go partly through downloadFlashSCA.
constexpr unsigned int PIECE_SIZE = 1024;
// Internal sector s starts at FLASH_START_ADDR + s * 4096; for example, sector 3 starts at
// FLASH_START_ADDR + 0x3000.
constexpr unsigned int SECTOR_SIZE = 4096;
constexpr unsigned int MAX_SECTOR = 65535;           // u16 sector field
constexpr unsigned int EXFLASH_CONFIG_SIZE = 20;
constexpr unsigned int READ_REQUEST_SIZE = 7;         // kind, u32 address, u16 n
constexpr unsigned int READ_REPLY_HEADER = 7;         // status, u32 address echo, u16 n echo
constexpr unsigned int FLASH_ID_REPLY = 9;            // status, u32 id, u32 size
// Size of the configuration area counted from BOOT_START_ADDR; file bytes past it go as a plain
// internal download.
constexpr unsigned int SCA_SIZE = 8192;
constexpr unsigned int SCA_PIECE_KOVU = 464;          // the Kovu loader takes no more in one area write
constexpr unsigned int SCA_PACE_MS = 20;
constexpr std::uint64_t ADDRESS_SPACE = std::uint64_t(1) << 32;  // one past the last 32-bit address

// External and bt share the "other" erase codes; for the end frame, bt gets END_OTHER.
constexpr unsigned char ERASE_ALL_INTERNAL = 0x10;
constexpr unsigned char ERASE_ALL_OTHER = 0x11;
constexpr unsigned char ERASE_SECTOR_INTERNAL = 0x00;
constexpr unsigned char ERASE_SECTOR_OTHER = 0x01;
constexpr unsigned char DATA_INTERNAL = 0x01;
constexpr unsigned char DATA_EXTERNAL = 0x11;
constexpr unsigned char END_INTERNAL = 0x02;
constexpr unsigned char END_EXTERNAL = 0x12;
constexpr unsigned char END_OTHER = 0x00;

// Anything beyond internal, external and the BT core would be read as the
// external flash by the chip: refused instead.
bool knownFlashType(FlashType::type type)
{
    return type == FlashType::internal || type == FlashType::external || type == FlashType::bt;
}

bool refuseFlashType(FlashType::type type)
{
    if (knownFlashType(type))
        return false;
    LOG(ERROR) << "invalid flash type: " << static_cast<int>(type);
    return true;
}

// Keeps only the low byte, e.g. 0x1234 becomes 0x34.
unsigned char low8(int v)
{
    return static_cast<unsigned char>(v & 0xFF);
}

// Each signal takes three bytes: type, pin, mux.
void putSignal(unsigned char* p, const Signal& s)
{
    p[0] = low8(s.type);
    p[1] = low8(s.pin);
    p[2] = low8(s.mux);
}

// Checks both the first byte and the last byte, address + count - 1, in 64 bits.
bool insideFlashWindow(std::uint64_t address, std::uint64_t count)
{
    return address >= chipInfo::FLASH_START_ADDR && address + count - 1 <= chipInfo::FLASH_END_ADDR;
}
}

// Frame: type in byte 0, six 3-byte signals in bytes 1-18 (cs, clk, mosi_io0, miso_io1, io2, io3),
// id in byte 19. The config is kept only after the chip accepts it, so a refused call leaves the
// previous wiring in place.
int Command::cofigExternalFlash(const ExternalFlash& config)
{
    if (m_connection == nullptr)
        return -1;
    LOG(INFO) << "cofigExternalFlash";
    unsigned char request[EXFLASH_CONFIG_SIZE];
    request[0] = low8(config.type);
    const Signal* wires[] = {&config.cs, &config.clk, &config.mosi_io0, &config.miso_io1, &config.io2, &config.io3};
    for (size_t i = 0; i < 6; ++i)
        putSignal(request + 1 + 3 * i, *wires[i]);
    request[19] = low8(config.id);
    unsigned char status = 0;
    if (m_connection->operation(CMD_EXFLASH_CONFIG, request, sizeof(request), &status, 1) != 0) {
        LOG(ERROR) << "cofigExternalFlash Failed!";
        return -1;
    }
    m_externalFlash = config;
    return 0;
}

// The loader may have lost the wiring since it was configured (reset, other
// tool): every external operation sends the kept one again first.
int Command::resendExternalConfig(FlashType::type type)
{
    if (type != FlashType::external)
        return 0;
    // A copy is passed, since cofigExternalFlash assigns m_externalFlash from its argument on
    // success.
    const ExternalFlash kept = m_externalFlash;
    if (cofigExternalFlash(kept) != 0) {
        LOG(ERROR) << "cofigExternalFlash Failed!";
        return -1;
    }
    return 0;
}

int Command::eraseAllFlash(FlashType::type type)
{
    if (m_connection == nullptr)
        return -1;
    if (refuseFlashType(type))
        return -2;
    LOG(INFO) << "eraseAllFlash";
    if (resendExternalConfig(type) != 0)
        return -1;
    // The two trailing bytes stay zero for a whole-flash erase.
    const unsigned char request[3] = {type == FlashType::internal ? ERASE_ALL_INTERNAL : ERASE_ALL_OTHER, 0, 0};
    unsigned char status = 0;
    // The flash type picks the long wait for the whole external flash.
    if (m_connection->operation(CMD_FLASH_ERASE, request, sizeof(request), &status, 1, type) != 0) {
        LOG(ERROR) << "eraseAllFlash Failed!";
        return -1;
    }
    return 0;
}

// Erases sectors first to last inclusive, one frame each, and stops at the first refusal. For
// internal flash the last sector's start must lie inside the window; external and bt only get the
// u16 limit. Progress is printed only when more than one sector is erased.
int Command::erasePageFlash(unsigned int first, unsigned int last, FlashType::type type)
{
    if (m_connection == nullptr)
        return -1;
    if (refuseFlashType(type))
        return -2;
    LOG(INFO) << "erasePageFlash";
    if (first > last || last > MAX_SECTOR) {
        LOG(ERROR) << "para error!" << " startpage:" << first << " endpage:" << last;
        LOG(ERROR) << "Erase Page Failed!";
        return -3;
    }
    if (type == FlashType::internal) {
        // For example, last = 15 gives FLASH_START_ADDR + 0xF000, the start of the last sector,
        // which must not pass FLASH_END_ADDR.
        const std::uint64_t start = static_cast<std::uint64_t>(first) * SECTOR_SIZE + chipInfo::FLASH_START_ADDR;
        const std::uint64_t end = static_cast<std::uint64_t>(last) * SECTOR_SIZE + chipInfo::FLASH_START_ADDR;
        if (end > chipInfo::FLASH_END_ADDR) {
            LOG(ERROR) << "invalid address! " << std::hex << " start:" << start << " end:" << end << " range ("
                       << chipInfo::FLASH_START_ADDR << "-" << chipInfo::FLASH_END_ADDR << ")";
            return -3;
        }
    }
    if (resendExternalConfig(type) != 0)
        return -1;
    const unsigned char code = type == FlashType::internal ? ERASE_SECTOR_INTERNAL : ERASE_SECTOR_OTHER;
    for (unsigned int s = first; s <= last; ++s) {
        unsigned char request[3] = {code};
        le::put16(request + 1, s);
        unsigned char status = 0;
        // One sector is quick on any flash: always the ordinary wait.
        if (m_connection->operation(CMD_FLASH_ERASE, request, sizeof(request), &status, 1) != 0) {
            LOG(ERROR) << "erasePageFlash";
            return -1;
        }
        if (last > first)
            printProgress(s - first, last - first);
    }
    return 0;
}

int Command::flashProgramStart(unsigned int address, unsigned int count, FlashType::type type)
{
    if (m_connection == nullptr)
        return -1;
    if (refuseFlashType(type))
        return -2;
    LOG(INFO) << "flashProgramStart";
    unsigned char request[9];
    // 1 selects external; internal and bt both send 0.
    request[0] = type == FlashType::external ? 1 : 0;
    le::put32(request + 1, address);
    le::put32(request + 5, count);
    unsigned char status = 0;
    return m_connection->operation(CMD_PROGRAM_START, request, sizeof(request), &status, 1);
}

int Command::flashProgramFlash(unsigned int address, unsigned int count, const unsigned char* bytes,
                               FlashType::type type)
{
    if (m_connection == nullptr)
        return -1;
    if (refuseFlashType(type))
        return -2;
    LOG(INFO) << "flashProgramFlash";
    if (count == 0)
        return 0;
    if (bytes == nullptr) {
        LOG(ERROR) << "programFlash failed";
        return -1;
    }
    // Only internal and external have a data code of their own; the BT core's
    // flash is written with 0x501, so anything not external goes as internal.
    return sendProgramPieces(type == FlashType::external ? DATA_EXTERNAL : DATA_INTERNAL, address, count, bytes);
}

// Program data frames of at most 1 KB with a progress line after each; shared
// by the plain and the firmware download.
int Command::sendProgramPieces(unsigned char code, unsigned int address, unsigned int size, const unsigned char* bytes)
{
    // Frame: code, u32 address, u16 count, then data. A 2500-byte input goes as pieces of 1024,
    // 1024 and 452 bytes, each addressed at address + done.
    unsigned char request[7 + PIECE_SIZE];
    unsigned int done = 0;
    while (done < size) {
        const unsigned int n = size - done < PIECE_SIZE ? size - done : PIECE_SIZE;
        request[0] = code;
        le::put32(request + 1, address + done);
        le::put16(request + 5, n);
        std::memcpy(request + 7, bytes + done, n);
        unsigned char status = 0;
        if (m_connection->operation(CMD_PROGRAM_DATA, request, static_cast<unsigned short>(7 + n), &status, 1) != 0) {
            LOG(ERROR) << "programFlash failed";
            return -1;
        }
        done += n;
        printProgress(done, size);
    }
    return 0;
}

int Command::flashProgramEnd(unsigned int sum, FlashType::type type)
{
    if (m_connection == nullptr)
        return -1;
    if (refuseFlashType(type))
        return -2;
    LOG(INFO) << "flashProgramEnd";
    unsigned char request[5];
    // internal sends 0x02, external sends 0x12, and bt sends 0x00.
    request[0] = type == FlashType::internal ? END_INTERNAL : type == FlashType::external ? END_EXTERNAL : END_OTHER;
    le::put32(request + 1, sum);
    unsigned char status = 0;
    return m_connection->operation(CMD_PROGRAM_END, request, sizeof(request), &status, 1);
}

// Sends bytes from offset to the end of the buffer, to address + offset. offset == size still
// sends start and end frames with count 0 and sum 0, but no data.
int Command::downloadFlashUSER(unsigned int size, unsigned char* bytes, unsigned int address, unsigned int offset,
                               FlashType::type type)
{
    if (offset > size || (bytes == nullptr && size > 0)) {
        LOG(ERROR) << "ProgramStart failed!";
        return -1;
    }
    const unsigned int count = size - offset;
    if (flashProgramStart(address + offset, count, type) != 0) {
        LOG(ERROR) << "ProgramStart failed!";
        return -1;
    }
    // A zero count passes nullptr, which flashProgramFlash accepts by returning 0 before its null
    // check.
    if (flashProgramFlash(address + offset, count, count ? bytes + offset : nullptr, type) != 0) {
        LOG(ERROR) << "ProgramFlash failed!";
        return -1;
    }
    unsigned int sum = 0;
    // Plain 32-bit sum of the sent bytes, wrapping on overflow; e.g. 0xFF and 0x01 sum to 0x100.
    for (unsigned int i = 0; i < count; ++i)
        sum += bytes[offset + i];
    if (flashProgramEnd(sum, type) != 0) {
        LOG(ERROR) << "ProgramEnd failed!";
        return -1;
    }
    LOG(INFO) << "ProgramFlash succeed!";
    return 0;
}

// A file that starts inside the system configuration area: its part inside
// goes with the area command in pieces, the rest as a plain download.
int Command::downloadFlashArea(unsigned int size, unsigned char* bytes, unsigned int address)
{
    // Relies on address being at or past BOOT_START_ADDR; downloadFlash calls this only when
    // isAddressInSCA is true.
    const unsigned int rel = address - chipInfo::BOOT_START_ADDR;
    // For example, rel = 0x1F00 (7936) and size 1000 give inside = 256, and the remaining 744
    // bytes go through downloadFlashUSER at offset 256.
    const unsigned int inside = size < SCA_SIZE - rel ? size : SCA_SIZE - rel;
    const bool kovu = chipInfo::m_productType == CHIP_KOVU;
    const unsigned int limit = kovu ? SCA_PIECE_KOVU : PIECE_SIZE;
    int result = -1;
    bool written = false;
    unsigned int skippedFrom = 0;
    unsigned int skippedTo = 0;   // one past the last skipped byte; 0 = nothing skipped
    unsigned int offset = 0;
    while (offset < inside) {
        const unsigned int n = inside - offset < limit ? inside - offset : limit;
        // On CHIP_KOVU only the first piece is written, and only when the file starts at the
        // area's start; every later piece is recorded as skipped. For example, rel 0 and size 8192
        // write bytes 0-463 and skip the other 17 pieces.
        if (!kovu || (offset == 0 && rel == 0)) {
            if (downloadFlashSCA(n, bytes, address + offset, offset) != 0)
                return -1;
            written = true;
        } else {
            // Pieces are contiguous, so one from-to range covers every skipped piece.
            if (skippedTo == 0)
                skippedFrom = address + offset;
            skippedTo = address + offset + n;
        }
        offset += n;
        LOG(INFO) << "download data size:" << offset;
        // Set for each piece, whether it was written or skipped.
        result = 0;
        sleepMs(SCA_PACE_MS);
    }
    if (skippedTo != 0)
        LOG(WARNING) << "configuration area takes one write of at most " << SCA_PIECE_KOVU
                     << " bytes at its start on this chip; not written: " << std::hex << skippedFrom << "-"
                     << skippedTo - 1;
    // The remainder's result is returned even if nothing inside the area was written.
    if (offset < size)
        return downloadFlashUSER(size, bytes, address, offset, FlashType::internal);
    // The whole file lay in the area but nothing was written, as with a CHIP_KOVU file starting
    // past the area's start.
    if (!written)
        return -1;
    return result;
}

// bt files go to downloadFlashBT only on CHIP_TARVEX2BT, the only path using pinType, pin and
// level. External files get no window check. Internal files must fit the flash window, and then go
// either as a plain download or through the configuration-area path.
int Command::downloadFlash(const QString& path, unsigned int address, FlashType::type type, unsigned char pinType,
                           unsigned char pin, unsigned char level)
{
    if (m_connection == nullptr)
        return -1;
    LOG(INFO) << "downloadFlash file:" << path.toStdString();
    if (refuseFlashType(type))
        return -2;
    QFileInfo fileInfo(path);
    if (!fileInfo.exists()) {
        LOG(ERROR) << "download file not exsit";
        return -1;
    }
    QFile file(path);
    if (fileInfo.size() > std::numeric_limits<std::uint32_t>::max() || !file.open(QIODevice::ReadOnly)) {
        LOG(ERROR) << "open download flash failed";
        return -1;
    }
    QByteArray content = file.readAll();
    file.close();
    unsigned char* bytes = reinterpret_cast<unsigned char*>(content.data());
    const unsigned int size = static_cast<unsigned int>(content.size());

    if (type == FlashType::bt) {
        if (chipInfo::m_productType != CHIP_TARVEX2BT) {
            LOG(ERROR) << "BT Flash not match chip type Failed!";
            return -1;
        }
        return downloadFlashBT(size, bytes, address, 0, pinType, pin, level);
    }
    if (type == FlashType::external) {
        if (resendExternalConfig(type) != 0)
            return -1;
        return downloadFlashUSER(size, bytes, address, 0, FlashType::external);
    }
    if (!insideFlashWindow(address, size)) {
        LOG(ERROR) << "Address is out of the boundary of flash: start:" << std::hex << address << " file size:" << size;
        LOG(ERROR) << "startaddr:" << std::hex << chipInfo::FLASH_START_ADDR;
        LOG(ERROR) << "endaddr:" << std::hex << chipInfo::FLASH_END_ADDR;
        return -3;
    }
    const unsigned int product = chipInfo::m_productType;
    // The listed products and addresses outside the area take the plain internal download with no
    // area handling.
    if (product == CHIP_TARVEX || product == CHIP_TARVEX2 || product == CHIP_TARVEX2BT || !isAddressInSCA(address))
        return downloadFlashUSER(size, bytes, address, 0, FlashType::internal);
    return downloadFlashArea(size, bytes, address);
}

namespace {
using PieceSink = std::function<bool(unsigned int done, const unsigned char* data, unsigned int n)>;
}

// Reads count bytes in pieces and hands each to sink; shared by both dump forms.
// No flash window check: a read changes nothing, the window may not be set (or
// be smaller than the chip's flash), and the chip refuses a piece outside its
// flash, which fails the dump. A range that runs past the 32-bit address space
// is refused: its later pieces would read from address 0 on.
static int readFlashPieces(Connection* link, unsigned int address, unsigned int count, FlashType::type type,
                           const PieceSink& sink)
{
    // A zero count passes this check and the loop below does nothing, so the dump succeeds empty.
    if (static_cast<std::uint64_t>(address) + count > ADDRESS_SPACE) {
        LOG(ERROR) << "dumpFlash: range 0x" << std::hex << address << " + 0x" << count
                   << " passes the end of the address space";
        return -1;
    }
    std::vector<unsigned char> reply(READ_REPLY_HEADER + PIECE_SIZE);
    unsigned int done = 0;
    while (done < count) {
        const unsigned int n = count - done < PIECE_SIZE ? count - done : PIECE_SIZE;
        unsigned char request[READ_REQUEST_SIZE];
        // 0 selects internal; external and bt both send 1.
        request[0] = type == FlashType::internal ? 0 : 1;
        le::put32(request + 1, address + done);
        le::put16(request + 5, n);
        // A piece fails if the operation fails or if the count echoed at reply offset 5 differs
        // from the one asked.
        if (link->operation(CMD_FLASH_READ, request, sizeof(request), reply.data(),
                            static_cast<unsigned short>(READ_REPLY_HEADER + n)) != 0 ||
            le::get16(&reply[5]) != n) {
            // The chip alone knows where its memory ends: say which read it turned down.
            if (link->chipRefused()) {
                char text[64];
                std::snprintf(text, sizeof(text), "dumpFlash: chip refused to read 0x%08X, %u bytes", address + done,
                              n);
                LOG(ERROR) << text;
            }
            LOG(ERROR) << "dumpFlash failed";
            return -1;
        }
        // The sink gets the running offset so the buffer form can place each piece; a false return
        // stops the read with -1.
        if (!sink(done, &reply[READ_REPLY_HEADER], n))
            return -1;
        done += n;
        printProgress(done, count);
    }
    return 0;
}

// area must hold count bytes. The wiring is resent before the zero-count check, so count 0 still
// needs that to succeed and then returns 0 even with a null area.
int Command::dumpFlash(unsigned int address, unsigned int count, FlashType::type type, unsigned char* area)
{
    if (m_connection == nullptr)
        return -1;
    if (refuseFlashType(type))
        return -2;
    LOG(INFO) << "dumpFlash";
    if (resendExternalConfig(type) != 0)
        return -1;
    if (count == 0)
        return 0;
    if (area == nullptr)
        return -1;
    return readFlashPieces(m_connection, address, count, type,
                           [area](unsigned int done, const unsigned char* data, unsigned int n) {
                               std::memcpy(area + done, data, n);
                               return true;
                           });
}

int Command::dumpFlash(unsigned int address, unsigned int count, FlashType::type type, const QString& path)
{
    if (m_connection == nullptr)
        return -1;
    if (refuseFlashType(type))
        return -2;
    LOG(INFO) << "dumpFlash";
    // The output is replaced only by a complete dump: pieces go into a file
    // beside it, renamed over it at the end.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        LOG(ERROR) << "failed to open file: " << path.toStdString();
        return -1;
    }
    if (resendExternalConfig(type) != 0) {
        out.cancelWriting();
        return -1;
    }
    const int ret = readFlashPieces(m_connection, address, count, type,
                                    [&out, &path](unsigned int, const unsigned char* data, unsigned int n) {
                                        if (out.write(reinterpret_cast<const char*>(data), n) == n)
                                            return true;
                                        LOG(ERROR) << "failed to write file: " << path.toStdString();
                                        return false;
                                    });
    if (ret != 0) {
        out.cancelWriting();
        return -1;
    }
    if (!out.commit()) {
        LOG(ERROR) << "failed to write file: " << path.toStdString();
        return -1;
    }
    return 0;
}

// The 9-byte reply holds the id in bytes 1-4, formatted as at least six uppercase hex digits
// (0xEF4016 gives "EF4016"), and the size in bytes 5-8, which is logged divided by 1024.
int Command::getFlashId(std::string& id, unsigned int& size, FlashType::type type)
{
    if (m_connection == nullptr)
        return -1;
    if (refuseFlashType(type))
        return -2;
    if (resendExternalConfig(type) != 0)
        return -1;
    LOG(INFO) << "getFlashId";
    const unsigned char request[1] = {static_cast<unsigned char>(type == FlashType::internal ? 0 : 1)};
    unsigned char reply[FLASH_ID_REPLY] = {0};
    if (m_connection->operation(CMD_FLASH_ID, request, sizeof(request), reply, sizeof(reply)) != 0) {
        LOG(ERROR) << "Read Flash Data Failed!";
        return -1;
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%06X", le::get32(reply + 1));
    id = text;
    LOG(INFO) << "flash id: " << id;
    size = le::get32(reply + 5);
    LOG(INFO) << "flash size(KB): " << size / 1024;
    return 0;
}

// Reads the first 24 bytes of internal flash through the buffer form of dumpFlash and returns
// acceptBootInfo's result.
int Command::getBootInfo(tagBootInfo& info)
{
    if (m_connection == nullptr)
        return -1;
    LOG(INFO) << "get boot info sector";
    unsigned char bytes[24] = {0};
    if (dumpFlash(chipInfo::FLASH_START_ADDR, sizeof(bytes), FlashType::internal, bytes) != 0) {
        LOG(ERROR) << "get boot info Failed!";
        return -1;
    }
    return acceptBootInfo(bytes, info, true);
}
