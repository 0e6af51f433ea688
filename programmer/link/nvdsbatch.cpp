/*
 * Runs NVDS item batches and builds the four NVDS request frames. runNvdsBatch first runs the
 * target's per-item step, then sends each item to the NvdsTarget method for its operation. It
 * appends a copy of the item with its status, size or hex value filled in. The nvdsCmd* functions
 * pack a sub-command byte and little-endian fields into a request and send it as CMD_NVDS through
 * Connection::operation; a read then copies the reply's data out. The batch and the senders share
 * only the data area size nvds::DATA_AREA.
 */
#include "nvdsbatch.h"

#include "connection.h"
#include "common/hexutil.h"
#include "common/lebytes.h"

#include <glog/logging.h>

#include <cstring>

namespace {
// First byte of every NVDS request; the values match the numbering of nvds::Operation.
constexpr unsigned char SUB_WRITE = 0;
constexpr unsigned char SUB_READ = 1;
constexpr unsigned char SUB_ERASE = 2;
constexpr unsigned char SUB_CONFIG = 3;
// Reply payload of a read: status, 3 bytes, u16 length, data.
constexpr unsigned int READ_LENGTH_OFFSET = 4;
// 6 = status byte, 3 bytes, then the 2-byte length.
constexpr unsigned int READ_DATA_OFFSET = 6;
// Reply buffer size for config and erase.
constexpr unsigned int SHORT_REPLY = 8;
}

// High nibble first, then low: {0x0A, 0xF3} gives "0AF3"; len 0 gives an empty string.
std::string nvds::toHexText(const unsigned char* data, unsigned int len)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(static_cast<size_t>(len) * 2);
    for (unsigned int i = 0; i < len; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0F]);
    }
    return text;
}

// One buffer serves every item and is zeroed before each, so no item sees the previous item's
// bytes; r starts as a copy of the item, so fields no operation sets come back unchanged.
int runNvdsBatch(NvdsTarget& target, std::vector<NVDSInfo>& results, const std::vector<NVDSInfo>& items)
{
    unsigned char data[nvds::DATA_AREA];
    for (const NVDSInfo& item : items) {
        NVDSInfo r = item;
        std::memset(data, 0, sizeof(data));
        // Results appended for earlier items stay in results.
        if (!target.beforeNvdsItem())
            return -1;
        // Only the low 16 bits of tagID are sent: tagID 0x10005 goes out as tag 5.
        const unsigned short tag = static_cast<unsigned short>(item.tagID & 0xFFFF);
        switch (item.operation) {
        case nvds::OP_ERASE:
            r.__set_status(target.nvdsErase(tag) == 0);
            break;
        case nvds::OP_CONFIG:
            r.__set_status(target.nvdsConfig(static_cast<unsigned int>(item.start_addr),
                                              static_cast<unsigned short>(item.page_size)) == 0);
            // Only a failed config stops the loop; a failed erase, read or write only marks its
            // own result.
            if (!r.status) {
                LOG(ERROR) << "NVDS config failed,tagid:" << item.tagID;
                r.__set_tagID(nvds::FAILED_CONFIG_TAG);
                results.push_back(r);
                return -1;
            }
            break;
        case nvds::OP_READ: {
            unsigned short len = 0;
            const bool ok = target.nvdsRead(tag, len, data) == 0;
            r.__set_status(ok);
            // size is set whether or not the read worked, so a failed read reports whatever len
            // the target left, 0 if it left it untouched.
            r.__set_size(len);
            if (ok)
                r.__set_value(nvds::toHexText(data, len));
            break;
        }
        case nvds::OP_WRITE: {
            // size is cut to 16 bits before the check: size 70000 becomes 4464 and then fails the
            // 1024 limit.
            const unsigned short len = static_cast<unsigned short>(item.size & 0xFFFF);
            // What does not fit the data area is refused whole rather than cut.
            if (len > nvds::DATA_AREA || item.value.size() > nvds::MAX_HEX_DIGITS) {
                LOG(ERROR) << "NVDS item too large, tag:" << tag << " size:" << len
                           << " digits:" << item.value.size();
                r.__set_status(false);
                break;
            }
            // The check above keeps the text within 2048 digits, two per byte of the 1024-byte
            // buffer given as bound.
            ToChar(item.value, data, sizeof(data));
            r.__set_status(target.nvdsWrite(tag, len, data) == 0);
            break;
        }
        // An unknown operation sends nothing and is appended as given.
        default:
            break;
        }
        results.push_back(r);
    }
    // 0 even when single items failed; callers read each item's status.
    return 0;
}

// Request of 7 bytes: sub-command 3, u32 start address, u16 page size.
int nvdsCmdConfig(Connection* conn, unsigned int startAddr, unsigned short pageSize)
{
    LOG(INFO) << "NVDS_config";
    // The brace initialiser sets byte 0 and zeroes the rest.
    unsigned char request[7] = {SUB_CONFIG};
    le::put32(request + 1, startAddr);
    le::put16(request + 5, pageSize);
    unsigned char reply[SHORT_REPLY] = {0};
    // A null conn fails like a failed operation, without sending anything.
    if (conn == nullptr || conn->operation(CMD_NVDS, request, sizeof(request), reply, sizeof(reply), STATUS_ONLY) != 0) {
        LOG(INFO) << "NVDS_config failed!";
        return -1;
    }
    return 0;
}

// Request of 5 + len bytes: sub-command 0, u16 tag, u16 len, then the data; len 4 gives 9 bytes.
int nvdsCmdWrite(Connection* conn, unsigned short tag, unsigned short len, const unsigned char* data)
{
    LOG(INFO) << "NVDS_write";
    // Refused before anything is built; len 0 with null data sends a write with no data.
    if (len > nvds::DATA_AREA || (data == nullptr && len > 0)) {
        LOG(INFO) << "NVDS_write failed!";
        return -1;
    }
    std::vector<unsigned char> request(5u + len, 0);
    request[0] = SUB_WRITE;
    le::put16(&request[1], tag);
    le::put16(&request[3], len);
    if (len > 0)
        std::memcpy(&request[5], data, len);
    // With len at most 1024, both sizes fit the unsigned short casts below.
    std::vector<unsigned char> reply(len + 6u, 0);
    if (conn == nullptr ||
        conn->operation(CMD_NVDS, request.data(), static_cast<unsigned short>(request.size()), reply.data(),
                        static_cast<unsigned short>(reply.size()), STATUS_ONLY) != 0) {
        LOG(INFO) << "NVDS_write failed!";
        return -1;
    }
    return 0;
}

int nvdsCmdRead(Connection* conn, unsigned short tag, unsigned short& len, unsigned char* data)
{
    LOG(INFO) << "NVDS_read";
    // Request: sub-command 1, u16 tag, then the largest length a reply may carry (1024).
    unsigned char request[5] = {SUB_READ};
    le::put16(request + 1, tag);
    le::put16(request + 3, nvds::DATA_AREA);
    // 1030 bytes: the 6-byte head plus the whole data area.
    unsigned char reply[READ_DATA_OFFSET + nvds::DATA_AREA] = {0};
    if (conn == nullptr || data == nullptr ||
        conn->operation(CMD_NVDS, request, sizeof(request), reply, sizeof(reply),
                        ReplyNeed{static_cast<unsigned short>(READ_DATA_OFFSET), static_cast<int>(READ_LENGTH_OFFSET)}) != 0) {
        LOG(INFO) << "NVDS_read failed!";
        return -1;
    }
    // The length comes from the reply itself; anything over 1024 is refused, so the copy stays
    // within both the reply buffer and the caller's DATA_AREA bytes.
    len = le::get16(reply + READ_LENGTH_OFFSET);
    if (len > nvds::DATA_AREA) {
        LOG(ERROR) << "NVDS_read size invalid";
        return -1;
    }
    // Only len bytes are written; the rest of data is left as it was.
    std::memcpy(data, reply + READ_DATA_OFFSET, len);
    return 0;
}

int nvdsCmdErase(Connection* conn, unsigned short tag)
{
    LOG(INFO) << "NVDS_erase";
    // Request of 3 bytes: sub-command 2 and the u16 tag.
    unsigned char request[3] = {SUB_ERASE};
    le::put16(request + 1, tag);
    unsigned char reply[SHORT_REPLY] = {0};
    if (conn == nullptr || conn->operation(CMD_NVDS, request, sizeof(request), reply, sizeof(reply), STATUS_ONLY) != 0) {
        // Unlike the other three senders, erase logs its failure at ERROR.
        LOG(ERROR) << "NVDS_erase invalid";
        return -1;
    }
    return 0;
}
