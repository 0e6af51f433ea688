// Batches of the service: commit events against the image table, and OTP
// reads, writes and erases (command 0x31).
#include "command.h"

#include "connection.h"
#include "sleeper.h"
#include "common/hexutil.h"
#include "common/lebytes.h"

#include "chipInfo/chipinfo.h"

#include <QFileInfo>

#include <glog/logging.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Turns batches of requests into calls on this class. commitFirmware walks commit events in order
// and sends each action to download, delete, boot reset, table-entry write or table read, pausing
// after each handled event. operateOTP walks OTP requests and sends write, read or erase through
// OTPWrite, OTPRead and OTPErase. Those three build command 0x31 frames from a one-byte sub-code,
// an address field and a little-endian u16 count. Each event or request is copied, given its
// result or status, and appended to the caller's results vector, which is never cleared here. Both
// batch methods return -1 without a connection, before results is touched.
constexpr unsigned int COMMIT_PAUSE_MS = 300;
// The boot info is 24 bytes, so a startup event's bootinfo text must be exactly 48 hex digits.
constexpr unsigned int BOOT_INFO_SIZE = 24;
// An image table entry is 40 bytes, so an update event's imageinfo text must be exactly 80 hex
// digits.
constexpr unsigned int ENTRY_SIZE = 40;
// Table entries start 64 bytes past FLASH_START_ADDR; entry k sits at FLASH_START_ADDR + 64 + 40 *
// k.
constexpr unsigned int TABLE_OFFSET = 64;
constexpr int TABLE_ENTRIES = 10;

// Sub-codes go in byte 0 of every OTP request frame.
constexpr unsigned char OTP_WRITE = 0x00;
constexpr unsigned char OTP_READ = 0x01;
constexpr unsigned char OTP_ERASE = 0x02;
// operateOTP's work buffer has this size, which is why writes above it are refused and reads are
// clamped to it.
constexpr unsigned int OTP_MAX = 1024;                 // the work area and one frame's data
constexpr std::uint64_t OTP_ADDRESS_SPACE = 0x10000;   // write and read carry a u16 address
// Request header: sub-code in byte 0, address field in bytes 1-4, u16 count in bytes 5-6. Write
// and read fill only bytes 1-2 of the address field, while erase fills all four.
constexpr unsigned int OTP_HEADER = 7;
constexpr int OTP_COUNT_AT = 5;  // u16 count of data bytes in a read reply
// Reply buffer for a read, larger than the 7-byte header plus OTP_MAX data (1031 bytes).
constexpr unsigned short OTP_READ_ROOM = 1039;
constexpr unsigned short OTP_ERASE_ROOM = 7;

// Accepts both letter cases. An empty string counts as hex, so any length rule must be checked
// separately.
bool isHexText(const std::string& text)
{
    for (char c : text) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit)
            return false;
    }
    return true;
}

// Exactly `chars` hex digits, turned into chars / 2 bytes; false for anything else.
bool hexField(const std::string& text, size_t chars, unsigned char* out)
{
    if (text.size() != chars || !isHexText(text))
        return false;
    // ToChar turns the first chars / 2 byte pairs into bytes; 48 digits give the 24 boot bytes.
    ToChar(text, out, chars / 2);
    return true;
}

// Two uppercase digits per byte with no separators, e.g. {0x0A, 0xF3} gives "0AF3"; n = 0 gives an
// empty string.
std::string plainHex(const unsigned char* data, unsigned int n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<size_t>(n) * 2);
    for (unsigned int i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

// The sum is taken in 64 bits, so it cannot wrap. 0xFC00 + 1024 = 0x10000 just fits; start 0xFC01
// with the same count does not.
bool fitsOtpAddressField(std::uint64_t address, std::uint64_t n)
{
    return address + n <= OTP_ADDRESS_SPACE;
}
}

// Returns 0 once every event has been handled, whatever the per-item results. A malformed startup
// or update text instead returns -1 at once, leaving results with only the events before it.
int Command::commitFirmware(std::vector<CommitEvent>& results, const std::vector<CommitEvent>& events)
{
    if (m_connection == nullptr)
        return -1;
    LOG(INFO) << "commitFirmware";
    for (const CommitEvent& event : events) {
        // Works on a copy so result and chipimg can be filled in without changing the caller's
        // events.
        CommitEvent item = event;
        const std::string& action = item.action;
        if (action == "add") {
            LOG(INFO) << "path is " << item.path;
            // A NUL would cut the name short and open another file than the one named.
            const QString path = QString::fromStdString(item.path);
            // An empty path is rejected along with a missing file; the event is recorded as failed
            // and no pause follows.
            if (item.path.empty() || item.path.find('\0') != std::string::npos || !QFileInfo::exists(path)) {
                item.result = false;
                results.push_back(item);
                LOG(ERROR) << "invalid input file path" << item.path;
                continue;
            }
            // downloadFirmware returns 0 only on success; any other code becomes false here.
            item.result = downloadFirmware(path) == 0;
        } else if (action == "delete") {
            item.result = deleteFirmware(item.index) == 0;
        } else if (action == "startup") {
            unsigned char boot[BOOT_INFO_SIZE] = {0};
            // The length is checked on its own to log a separate message; hexField repeats the
            // length check and adds the digit check.
            if (item.bootinfo.size() != 2 * BOOT_INFO_SIZE) {
                LOG(ERROR) << "invalid input bootinfo lenth";
                return -1;
            }
            if (!hexField(item.bootinfo, 2 * BOOT_INFO_SIZE, boot)) {
                LOG(ERROR) << "invalid input bootinfo: not hexadecimal";
                return -1;
            }
            item.result = resetRunFirmware(boot) == 0;
        } else if (action == "update") {
            unsigned char entry[ENTRY_SIZE] = {0};
            if (item.imageinfo.size() != 2 * ENTRY_SIZE) {
                LOG(ERROR) << "invalid input imageinfo lenth";
                return -1;
            }
            if (!hexField(item.imageinfo, 2 * ENTRY_SIZE, entry)) {
                LOG(ERROR) << "invalid input imageinfo: not hexadecimal";
                return -1;
            }
            // Unlike bad hex, an out-of-range index fails only this event, and the batch goes on.
            if (item.index < 0 || item.index >= TABLE_ENTRIES) {
                LOG(ERROR) << "setImgInfo failed! index out of range: " << item.index;
                item.result = false;
            } else {
                // For example, index 3 gives FLASH_START_ADDR + 64 + 120 = FLASH_START_ADDR + 184.
                const unsigned int address =
                    chipInfo::FLASH_START_ADDR + TABLE_OFFSET + ENTRY_SIZE * static_cast<unsigned int>(item.index);
                item.result = setImgInfo(address, entry) == 0;
            }
        } else if (action == "getimg") {
            // Fills item.chipimg from the chip's image table, so the caller reads it back from
            // results.
            item.result = getImgInfo(item.chipimg) == 0;
        } else {
            // An unknown action is recorded as failed and skips the pause.
            item.result = false;
            results.push_back(item);
            LOG(ERROR) << "invalid action type";
            continue;
        }
        results.push_back(item);
        sleepMs(COMMIT_PAUSE_MS);
    }
    return 0;
}

// Status is true only when a helper returns 1. Requests with an operation code other than 0, 1 or
// 2 are appended with the status they came with. Write and read share one OTP_MAX-byte buffer,
// which is zeroed after each use.
int Command::operateOTP(std::vector<OTPInfo>& results, const std::vector<OTPInfo>& requests)
{
    LOG(INFO) << "operate OTP Start";
    if (m_connection == nullptr) {
        LOG(INFO) << "connect null";
        return -1;
    }
    std::vector<unsigned char> work(OTP_MAX, 0);
    for (const OTPInfo& request : requests) {
        OTPInfo item = request;
        // A negative startAddr becomes a large unsigned value; write and read then refuse it
        // through fitsOtpAddressField.
        const unsigned int address = static_cast<unsigned int>(item.startAddr);
        switch (item.operation) {
        case 0: {
            LOG(INFO) << "write: " << item.writeValue;
            const unsigned int size = static_cast<unsigned int>(item.size);
            // Only bytes the text supplies are burnt: nothing padded, nothing guessed.
            if (size > OTP_MAX || size > item.writeValue.size() / 2 || !isHexText(item.writeValue)) {
                LOG(ERROR) << "OTP write refused: size " << size << " does not match the data given";
                item.status = false;
                break;
            }
            // Converts only 2 * size digits, so extra trailing text is ignored.
            ToChar(item.writeValue, work.data(), size);
            item.status = OTPWrite(address, size, work.data()) == 1;
            // Clears the written bytes so no request's data stays in the buffer for the next one.
            std::fill(work.begin(), work.end(), 0);
            break;
        }
        case 1: {
            item.readValue.clear();
            // size goes in as the count asked and comes back as the count the chip returned, which
            // is written back to item.size.
            unsigned int size = static_cast<unsigned int>(item.size);
            item.status = OTPRead(address, size, work.data()) == 1;
            item.size = static_cast<std::int32_t>(size);
            // A successful read of zero bytes leaves readValue empty.
            if (item.status && size != 0)
                item.readValue = plainHex(work.data(), size);
            LOG(INFO) << "read: " << item.readValue;
            std::fill(work.begin(), work.end(), 0);
            break;
        }
        case 2:
            // A negative size becomes a value above 0xFFFF, which OTPErase refuses.
            item.status = OTPErase(address, static_cast<unsigned int>(item.size)) == 1;
            break;
        default:
            break;
        }
        results.push_back(item);
    }
    return 0;
}

// Returns 1 on success and 0 on any failure, unlike the -1 convention of the batch methods. n = 0
// with null data is allowed and sends a bare header.
int Command::OTPWrite(unsigned int address, unsigned int n, unsigned char* data)
{
    if (m_connection == nullptr || (data == nullptr && n > 0))
        return 0;
    // The u16 address must not wrap onto bytes the caller did not name.
    if (n > OTP_MAX || !fitsOtpAddressField(address, n)) {
        LOG(ERROR) << "OTP write refused!" << " startaddr:" << address << " size:" << n;
        return 0;
    }
    // Frame: 7-byte header followed by the n data bytes.
    std::vector<unsigned char> request(OTP_HEADER + n, 0);
    request[0] = OTP_WRITE;
    le::put16(&request[1], address);
    le::put16(&request[5], n);
    if (n > 0)
        std::memcpy(&request[OTP_HEADER], data, n);
    std::vector<unsigned char> reply(n + 6, 0);
    if (m_connection->operation(CMD_OTP, request.data(), static_cast<unsigned short>(request.size()), reply.data(),
                                static_cast<unsigned short>(reply.size()), STATUS_ONLY) != 0) {
        LOG(INFO) << "OTP write failed!" << " startaddr:" << address << " size:" << n;
        return 0;
    }
    return 1;
}

// n is in/out. A count above OTP_MAX is clamped rather than refused, and on success n becomes the
// count the chip reported. destination must hold at least the clamped count.
int Command::OTPRead(unsigned int address, unsigned int& n, unsigned char* destination)
{
    if (m_connection == nullptr || destination == nullptr)
        return 0;
    if (n > OTP_MAX)
        n = OTP_MAX;
    if (!fitsOtpAddressField(address, n)) {
        LOG(ERROR) << "OTP read refused!" << " startaddr:" << address << " size:" << n;
        return 0;
    }
    // The clamped request is kept so the reply's count can be checked against it.
    const unsigned int asked = n;
    // Only byte 0 is given a value, so the rest of the header starts at zero.
    unsigned char request[OTP_HEADER] = {OTP_READ};
    le::put16(request + 1, address);
    le::put16(request + 5, n);
    std::vector<unsigned char> reply(OTP_READ_ROOM, 0);
    if (m_connection->operation(CMD_OTP, request, sizeof(request), reply.data(), OTP_READ_ROOM,
                                ReplyNeed{static_cast<unsigned short>(OTP_HEADER), OTP_COUNT_AT}) != 0) {
        LOG(INFO) << "OTP read failed!" << " startaddr:" << address << " size:" << n;
        return 0;
    }
    // For example, asking for 16 bytes with the chip returning 12 sets n to 12, and only 12 bytes
    // are copied.
    n = le::get16(&reply[OTP_COUNT_AT]);
    // More than asked would not fit a destination sized for the request.
    if (n > OTP_MAX || n > asked) {
        LOG(ERROR) << "OTP read size invalid" << " size:" << n;
        return 0;
    }
    std::memcpy(destination, &reply[OTP_HEADER], n);
    LOG(ERROR) << "OTP read  size:" << n;
    LOG(INFO) << "OTP read data:" << ToHex(destination, n);
    return 1;
}

// Returns 1 on success and 0 otherwise. The address goes out as a full u32 in bytes 1-4 and gets
// no address-space check, unlike write and read.
int Command::OTPErase(unsigned int address, unsigned int n)
{
    if (m_connection == nullptr)
        return 0;
    // The count field is 16 bits: a larger count would erase another range than asked.
    if (n > 0xFFFF) {
        LOG(ERROR) << "OTP Erases Failed!";
        return 0;
    }
    unsigned char request[OTP_HEADER] = {OTP_ERASE};
    le::put32(request + 1, address);
    le::put16(request + 5, n);
    unsigned char reply[OTP_ERASE_ROOM] = {0};
    if (m_connection->operation(CMD_OTP, request, sizeof(request), reply, sizeof(reply), STATUS_ONLY) != 0) {
        LOG(ERROR) << "OTP Erases Failed!";
        return 0;
    }
    return 1;
}
