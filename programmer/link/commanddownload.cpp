// Firmware download: the file's image record, the chip's table and the target
// range are checked before program start; then the file goes in 1 KB pieces.
#include "command.h"

#include "connection.h"
#include "common/lebytes.h"

#include "chipInfo/chipinfo.h"
#include "fileoperate/imagerecords.h"

#include <QFile>
#include <QFileInfo>

#include <glog/logging.h>

#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>

namespace {
// Programs a firmware image into chip flash as a three-stage transfer: program start carrying the
// image record, data frames, then program end carrying a checksum. downloadFirmware reads the
// whole .bin file and the chip's image table, finds the record with getFirmwareInfo, and checks
// the load range against the flash window and, through isAddrValid, against the table. It then
// runs firmwareProgramStart, firmwareProgramFlash and firmwareProgramEnd in that order, stopping
// at the first failure. The data frames go through sendProgramPieces, which the plain flash
// download also uses.
constexpr unsigned int INFO_SIZE = imagelayout::trailer::SIZE;   // record and the two words after it
constexpr unsigned int RECORD_SIZE = imagelayout::img::RECORD_SIZE;
// Used only for a log hint when program start fails; alignment is never enforced here.
constexpr unsigned int LOAD_ALIGN = 4096;
constexpr unsigned char PROGRAM_FIRMWARE = 0x00;
constexpr unsigned char DATA_INTERNAL = 0x01;
constexpr unsigned char END_FIRMWARE = 0x00;
}

// Returns -2 for a null argument or when findImageInfo reports neither layout; a trailer means
// unsigned and a secure layout means signed. On success, INFO_SIZE bytes from the found offset are
// copied into info.
int Command::getFirmwareInfo(bool* isSigned, const unsigned char* bytes, const unsigned int& size, unsigned char* info)
{
    if (isSigned == nullptr || bytes == nullptr || info == nullptr)
        return -2;
    size_t offset = 0;
    switch (imagelayout::findImageInfo(bytes, size, &offset)) {
    case imagelayout::InfoLookup::Trailer:
        *isSigned = false;
        break;
    case imagelayout::InfoLookup::Secure:
        *isSigned = true;
        break;
    default:
        return -2;
    }
    std::memcpy(info, bytes + offset, INFO_SIZE);
    return 0;
}

int Command::firmwareProgramStart(const unsigned char* record)
{
    if (m_connection == nullptr || record == nullptr)
        return -1;
    LOG(INFO) << "firmwareProgramStart";
    // Sub-code, then only the first RECORD_SIZE bytes of info; the two trailing words are not
    // sent.
    unsigned char request[1 + RECORD_SIZE];
    request[0] = PROGRAM_FIRMWARE;
    std::memcpy(request + 1, record, RECORD_SIZE);
    unsigned char status = 0;
    // Returns the connection's result unchanged, 0 meaning the chip accepted.
    return m_connection->operation(CMD_PROGRAM_START, request, sizeof(request), &status, 1);
}

int Command::firmwareProgramFlash(unsigned int address, unsigned int size, const unsigned char* bytes)
{
    if (m_connection == nullptr)
        return -1;
    LOG(INFO) << "firmwareProgramFlash";
    if (size == 0)
        return 0;
    // The last byte's address must fit in 32 bits, computed in 64 bits. For example, 0xFFFFFC00
    // with size 0x400 ends at 0xFFFFFFFF and passes, while size 0x401 is refused.
    if (bytes == nullptr || static_cast<std::uint64_t>(address) + size - 1 > std::numeric_limits<std::uint32_t>::max()) {
        LOG(ERROR) << "programFlash failed";
        return -1;
    }
    return sendProgramPieces(DATA_INTERNAL, address, size, bytes);
}

int Command::firmwareProgramEnd(unsigned char kind, unsigned int sum)
{
    if (m_connection == nullptr)
        return -1;
    LOG(INFO) << "firmwareProgramEnd";
    unsigned char request[5];
    request[0] = kind;
    // Frame: kind byte followed by the little-endian u32 checksum.
    le::put32(request + 1, sum);
    unsigned char status = 0;
    return m_connection->operation(CMD_PROGRAM_END, request, sizeof(request), &status, 1);
}

int Command::downloadFirmware(const QString& path)
{
    if (m_connection == nullptr)
        return -1;
    LOG(INFO) << "downloadFirmware";

    QFileInfo fileInfo(path);
    if (!fileInfo.exists()) {
        LOG(ERROR) << "download firmware not exsit";
        return -1;
    }
    if (fileInfo.suffix() != QLatin1String("bin")) {
        LOG(ERROR) << "the suffix of download firmware is wrong,it should be .bin";
        return -1;
    }
    QFile file(path);
    // A file larger than 4 GB is refused before its size is narrowed to unsigned int below.
    if (fileInfo.size() > std::numeric_limits<std::uint32_t>::max() || !file.open(QIODevice::ReadOnly)) {
        LOG(ERROR) << "open download firmware failed";
        return -1;
    }
    const QByteArray content = file.readAll();
    file.close();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(content.constData());
    const unsigned int size = static_cast<unsigned int>(content.size());

    // The chip's table first: a full chip is reported as such, whatever the file holds.
    ChipImage table;
    if (getImgInfo(table) != 0) {
        LOG(ERROR) << "getImgInfo failed!";
        return -1;
    }
    // A table already holding TABLE_ENTRIES images is refused before the file's format is even
    // looked at.
    if (table.images.size() >= imagelayout::img::TABLE_ENTRIES) {
        LOG(ERROR) << "The number of firmwares in chip is already full,this firmware can not be programed.";
        return -1;
    }

    // One record decides everything: bounds, overlap, program start and the
    // address of the data frames.
    bool isSigned = false;
    unsigned char info[INFO_SIZE] = {0};
    if (getFirmwareInfo(&isSigned, bytes, size, info) != 0) {
        LOG(ERROR) << "Invalid firmware format!";
        return -1;
    }
    const tagImgInfo record = imagelayout::decodeImgInfo(info, false);
    // Logs bits 10-11 of boot_config.
    LOG(INFO) << "sign " << ((record.boot_config >> 10) & 3u);

    const std::uint64_t start = record.load_addr;
    // end is one past the last byte, so the check uses end - 1. For example, load address
    // FLASH_START_ADDR + 0x1000 with a 0x2000-byte file needs FLASH_START_ADDR + 0x2FFF to be at
    // most FLASH_END_ADDR.
    const std::uint64_t end = start + size;
    if (start < chipInfo::FLASH_START_ADDR || end - 1 > chipInfo::FLASH_END_ADDR) {
        LOG(ERROR) << "Address is out of the boundary of flash: start:" << std::hex << start << " end:" << end;
        LOG(ERROR) << "startaddr:" << std::hex << chipInfo::FLASH_START_ADDR;
        LOG(ERROR) << "endaddr:" << std::hex << chipInfo::FLASH_END_ADDR;
        return -3;
    }
    // Any nonzero result from the table check stops the download before program start is sent.
    if (isAddrValid(static_cast<unsigned int>(start), static_cast<unsigned int>(end), table, true) != 0)
        return -1;

    if (firmwareProgramStart(info) != 0) {
        LOG(ERROR) << "ProgramStart failed!";
        if (start % LOAD_ALIGN != 0)
            LOG(INFO) << "loadaddress is not align 4K:0x" << std::hex << start;
        return -1;
    }
    // Data frames are addressed from the record's load address, so the file is written where the
    // chip was told in program start.
    if (firmwareProgramFlash(record.load_addr, size, bytes) != 0) {
        LOG(ERROR) << "ProgramFlash failed!";
        return -1;
    }
    // The checksum covers the whole file as read, not just the record.
    if (firmwareProgramEnd(END_FIRMWARE, imagelayout::imageChecksum(bytes, size)) != 0) {
        LOG(ERROR) << "ProgramEnd failed!";
        return -1;
    }
    LOG(INFO) << "Program firmware success!";
    return 0;
}
