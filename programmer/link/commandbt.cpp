// The Bluetooth core's own flash, written through the main chip's DFU stub
// with one command code and four sub-commands.
#include "command.h"

#include "connection.h"
#include "progress.h"
#include "common/lebytes.h"

#include <glog/logging.h>

#include <QString>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {
// These four sub-commands form the first byte of every CMD_BT_FLASH frame. They are sent in order:
// go-to-ROM, start, blocks, end.
constexpr unsigned char BT_GO_ROM = 0x00;
constexpr unsigned char BT_START = 0x01;
constexpr unsigned char BT_BLOCK = 0x02;
constexpr unsigned char BT_END = 0x03;
constexpr unsigned int BT_ROM_WAIT = 200000;   // handed to the stub with go-to-ROM
constexpr unsigned int BT_BLOCK_SIZE = 4096;
constexpr unsigned short BT_REPLY_ROOM = 10;
constexpr unsigned char NO_PIN = 255;
constexpr unsigned int CRC_POLY = 0xEDB88320;

// The table is built once, on the first call. It is the reflected table for the usual CRC-32
// polynomial.
const std::array<unsigned int, 256>& crcTable()
{
    static const std::array<unsigned int, 256> table = [] {
        std::array<unsigned int, 256> t{};
        for (unsigned int i = 0; i < 256; ++i) {
            unsigned int c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ CRC_POLY : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

std::string pinText(const char* prefix, unsigned char type, unsigned char pin, unsigned char level)
{
    return QString("%1type:%2, io:%3, level:%4").arg(prefix).arg(type).arg(pin).arg(level).toStdString();
}
}

// The caller supplies the starting value, and no final inversion is applied. With the 0xFFFFFFFF
// start used below, the result is the complement of the common CRC-32. A result can be passed back
// in to continue over more bytes.
unsigned int Command::crc32Ver2(unsigned int crc, const unsigned char* bytes, unsigned int n)
{
    const std::array<unsigned int, 256>& table = crcTable();
    for (unsigned int i = 0; i < n; ++i)
        crc = (crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFF];
    return crc;
}

// Only type 0 is remapped. Pins 16 to 31 become type 1 with pin 0 to 15 (pin 20 becomes type 1,
// pin 4). Pins 32 and 33 become type 2 with pin 0 and 1. Pins of 34 or more keep type 0 with pin
// modulo 16 (37 becomes 5). Pins below 16 are unchanged. Type 255 sets pin and level to 255. The
// result is always 1.
int Command::btPowerCtrlPinParse(unsigned char& type, unsigned char& pin, unsigned char& level)
{
    LOG(INFO) << pinText("bt ctl in: ", type, pin, level);
    if (type == 0) {
        if (pin >= 16 && pin <= 31) {
            type = 1;
            pin = static_cast<unsigned char>(pin - 16);
        } else if (pin == 32 || pin == 33) {
            type = 2;
            pin = static_cast<unsigned char>(pin - 32);
        } else if (pin >= 34) {
            pin = static_cast<unsigned char>(pin % 16);
        }
    } else if (type == NO_PIN) {
        pin = NO_PIN;
        level = NO_PIN;
    }
    LOG(INFO) << pinText("bt ctl: ", type, pin, level);
    return 1;
}

int Command::downloadFlashBT(unsigned int size, unsigned char* bytes, unsigned int start, unsigned int offset,
                             unsigned char pinType, unsigned char pin, unsigned char level)
{
    // A null buffer is accepted only with size 0. That case gives total 0, no block frames, a
    // start frame of length 0 and an end frame carrying 0xFFFFFFFF.
    if (m_connection == nullptr || (bytes == nullptr && size > 0))
        return -1;
    // Rounded up to whole blocks; a size near 4 GB would not fit the start frame's u32.
    const std::uint64_t padded = (static_cast<std::uint64_t>(size) + BT_BLOCK_SIZE - 1) / BT_BLOCK_SIZE * BT_BLOCK_SIZE;
    if (padded > std::numeric_limits<std::uint32_t>::max()) {
        LOG(ERROR) << "bt program start failed!";
        return -1;
    }

    // The go-to-ROM frame holds the sub-command, the u32 wait, pin type, pin, level and a closing
    // 0xFF.
    unsigned char goRom[9] = {BT_GO_ROM};
    le::put32(goRom + 1, BT_ROM_WAIT);
    // A 255 in any of the three means there is no power-control pin, and then all three are sent
    // as 255. Otherwise the pin is remapped, and the parser's return value is not used.
    if (pinType == NO_PIN || pin == NO_PIN || level == NO_PIN) {
        LOG(INFO) << pinText("bt ctl: ", pinType, pin, level);
        pinType = pin = level = NO_PIN;
    } else {
        btPowerCtrlPinParse(pinType, pin, level);
    }
    goRom[5] = pinType;
    goRom[6] = pin;
    goRom[7] = level;
    goRom[8] = 0xFF;
    unsigned char reply[BT_REPLY_ROOM] = {0};
    if (m_connection->operation(CMD_BT_FLASH, goRom, sizeof(goRom), reply, sizeof(reply), STATUS_ONLY) != 0) {
        LOG(ERROR) << "bt go to rom failed!";
        return -1;
    }

    const unsigned int total = static_cast<unsigned int>(padded);
    // The padding bytes are zero, and the CRC in the end frame covers them too. For example, size
    // 5000 is sent as 8192 bytes.
    std::vector<unsigned char> image(total, 0);
    if (size > 0)
        std::memcpy(image.data(), bytes, size);
    const unsigned int crc = crc32Ver2(0xFFFFFFFF, image.data(), total);

    unsigned char startReq[9] = {BT_START};
    le::put32(startReq + 1, start);
    le::put32(startReq + 5, total);
    if (m_connection->operation(CMD_BT_FLASH, startReq, sizeof(startReq), reply, sizeof(reply), STATUS_ONLY) != 0) {
        LOG(ERROR) << "bt program start failed!";
        return -1;
    }

    // With more than one block the first goes last: an interrupted download
    // never leaves a complete first block of the new image.
    std::vector<unsigned int> order;
    // For example, a total of 12288 is sent in the order 4096, 8192, 0. A total of 4096 is sent as
    // the single block 0.
    const bool deferFirst = total > BT_BLOCK_SIZE;
    for (unsigned int pos = deferFirst ? BT_BLOCK_SIZE : 0; pos < total; pos += BT_BLOCK_SIZE)
        order.push_back(pos);
    if (deferFirst)
        order.push_back(0);

    std::vector<unsigned char> block(5 + BT_BLOCK_SIZE);
    for (unsigned int pos : order) {
        const unsigned int n = total - pos < BT_BLOCK_SIZE ? total - pos : BT_BLOCK_SIZE;
        block[0] = BT_BLOCK;
        // Block addresses add offset to start, while the start frame carries start alone.
        le::put32(&block[1], start + offset + pos);
        std::memcpy(&block[5], &image[pos], n);
        if (m_connection->operation(CMD_BT_FLASH, block.data(), static_cast<unsigned short>(5 + n), reply,
                                    sizeof(reply), STATUS_ONLY) != 0) {
            LOG(ERROR) << "bt program Flash failed";
            return -1;
        }
        // With deferral, the blocks after the first report pos + n - 4096, so 12288 reports 4096,
        // then 8192, then 12288 once block 0 is sent.
        std::uint64_t done = deferFirst ? (pos == 0 ? total : std::uint64_t{pos} + n - BT_BLOCK_SIZE)
                                        : std::uint64_t{pos} + n;
        printProgress(done, total);
    }

    LOG(INFO) << "bt CRC" << crc;
    // The end frame holds the sub-command and the CRC over the whole padded image.
    unsigned char endReq[5] = {BT_END};
    le::put32(endReq + 1, crc);
    if (m_connection->operation(CMD_BT_FLASH, endReq, sizeof(endReq), reply, sizeof(reply), STATUS_ONLY) != 0) {
        LOG(ERROR) << "bt program end failed!";
        return -1;
    }
    LOG(INFO) << "ProgramFlash succeed!";
    return 0;
}
