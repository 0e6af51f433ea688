#pragma once
// The firmware records every tool agrees on, defined once:
//  - tagAppInfo: the 64-byte application information a build places at file offset 0x200;
//  - tagImgInfo: the 40-byte image information (an entry of the chip's image table), carried
//    with two further words as the 48-byte trailer of an after-build image;
//  - the 904-byte secure header the signing tool appends, recognised by its marker.
// Qt-free so the link layer and the signing tool can share it.
// All multi-byte fields are little-endian; decode/encode go through the named offsets below
// and never depend on the host's struct layout.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/lebytes.h"

namespace imagelayout {

// Application information, at a fixed place in every plain build output.
namespace app {
constexpr uint32_t FILE_OFFSET = 0x200;
constexpr uint32_t SIZE = 64;
// Readers want one byte beyond the record (historical bound the tools keep).
constexpr uint32_t MIN_FILE_SIZE = FILE_OFFSET + SIZE + 1;  // 577
constexpr uint32_t PATTERN = 0x56545858;

constexpr uint32_t OFF_PATTERN = 0;
constexpr uint32_t OFF_BUILD_WORD1 = 4;  // enters the checksum only
constexpr uint32_t OFF_BUILD_WORD2 = 8;  // enters the checksum, copied into the trailer
constexpr uint32_t OFF_LOAD_ADDR = 12;
constexpr uint32_t OFF_RUN_ADDR = 16;
constexpr uint32_t OFF_CHECK_SUM = 20;
constexpr uint32_t OFF_BOOT_FLAG0 = 24;   // bit 0 -> boot_config bit 8
constexpr uint32_t OFF_BOOT_FLAG1 = 25;   // bit 0 -> boot_config bit 9
constexpr uint32_t OFF_BOOT_OPTION = 26;  // bits 0-1 -> boot_config bits 10-11
constexpr uint32_t OFF_COMMENTS = 28;
constexpr uint32_t COMMENTS_LEN = 12;
}  // namespace app

// Image information record and the after-build trailer around it.
namespace img {
constexpr uint32_t RECORD_SIZE = 40;  // on chip and on file
constexpr uint32_t TABLE_ENTRIES = 10;  // entries of the chip's image table
constexpr uint16_t PATTERN = 0x565A;  // "ZV" on file
constexpr uint16_t VERSION = 1;
constexpr uint32_t SPI_ACCESS_MODE = 0x0B;
constexpr uint32_t BOOT_CONFIG_BASE = 0x44;

constexpr uint32_t OFF_PATTERN = 0;
constexpr uint32_t OFF_VERSION = 2;
constexpr uint32_t OFF_BIN_SIZE = 4;
constexpr uint32_t OFF_CHECK_SUM = 8;
constexpr uint32_t OFF_LOAD_ADDR = 12;
constexpr uint32_t OFF_RUN_ADDR = 16;
constexpr uint32_t OFF_SPI_ACCESS_MODE = 20;
constexpr uint32_t OFF_BOOT_CONFIG = 24;
constexpr uint32_t OFF_COMMENTS = 28;
constexpr uint32_t COMMENTS_LEN = 12;
}  // namespace img

// Image checksum: the sum of the body bytes modulo 2^32 (trailer and program end carry it).
inline uint32_t imageChecksum(const uint8_t* data, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += data[i];
    return sum;
}

namespace trailer {
constexpr uint32_t SIZE = 48;
constexpr uint32_t OFF_RECORD = 0;
constexpr uint32_t OFF_APP_WORD = 40;  // the application's second build word
constexpr uint32_t OFF_ZERO = 44;
// Body padding unit of an after-build image.
constexpr uint32_t BODY_ALIGN = 16;
}  // namespace trailer

// Secure header of a signed image; its first 48 bytes are the trailer of the input.
namespace secure {
constexpr uint32_t HEADER_SIZE = 904;
constexpr uint32_t OFF_IMAGE_INFO = 0;
constexpr uint32_t OFF_MARKER = 48;
constexpr uint32_t MARKER = 0xDEADBEEF;
constexpr uint32_t OFF_HEADER_WORD = 52;
constexpr uint16_t HEADER_WORD = 8;
constexpr uint32_t OFF_PRODUCT_ID = 54;
constexpr uint32_t OFF_R_X = 56;
constexpr uint32_t OFF_R_Y = 88;
constexpr uint32_t POINT_COORD_LEN = 32;
constexpr uint32_t OFF_TAG = 120;
constexpr uint32_t TAG_LEN = 8;
constexpr uint32_t OFF_PUBLIC_KEY = 128;
constexpr uint32_t PUBLIC_KEY_LEN = 520;
constexpr uint32_t OFF_SIGNATURE = 648;
constexpr uint32_t SIGNATURE_LEN = 256;
// Seen from the end of a signed file.
constexpr uint32_t MARKER_FROM_END = HEADER_SIZE - OFF_MARKER;  // 856
constexpr uint32_t INFO_FROM_END = HEADER_SIZE - OFF_IMAGE_INFO;  // 904
}  // namespace secure

// Where the image information of a file's content stands.
enum class InfoLookup {
    TooShort,           // under 48 bytes
    Trailer,            // after-build image: last 48 bytes
    TooShortForSecure,  // no trailer, under 904 bytes
    NoMarker,           // no trailer, no secure-header marker
    Secure,             // signed image: the 48 bytes 904 before the end
};

// The trailer test comes first: a file ending in a trailer is an after-build image even when
// it is long enough to hold a secure header. On Trailer/Secure, *offset is where the 48 bytes start.
inline InfoLookup findImageInfo(const uint8_t* data, size_t n, size_t* offset)
{
    if (n < trailer::SIZE) return InfoLookup::TooShort;
    if (le::get16(data + n - trailer::SIZE) == img::PATTERN) {
        if (offset) *offset = n - trailer::SIZE;
        return InfoLookup::Trailer;
    }
    if (n < secure::HEADER_SIZE) return InfoLookup::TooShortForSecure;
    if (le::get32(data + n - secure::MARKER_FROM_END) != secure::MARKER) return InfoLookup::NoMarker;
    if (offset) *offset = n - secure::INFO_FROM_END;
    return InfoLookup::Secure;
}

}  // namespace imagelayout

// In-memory forms. Field names follow the service record ImageInfo.
struct tagAppInfo {
    uint32_t pattern;
    uint32_t build_word1;
    uint32_t build_word2;
    uint32_t load_addr;
    uint32_t run_addr;
    uint32_t check_sum;
    uint8_t boot_flag0;
    uint8_t boot_flag1;
    uint8_t boot_option;
    uint8_t reserved0;
    uint8_t comments[imagelayout::app::COMMENTS_LEN];
    uint8_t reserved[24];
};

struct tagImgInfo {
    uint16_t pattern;
    uint16_t version;
    uint32_t bin_size;
    uint32_t check_sum;
    uint32_t load_addr;
    uint32_t run_addr;
    uint32_t spi_access_mode;
    uint32_t boot_config;
    uint8_t comments[imagelayout::img::COMMENTS_LEN];
    uint32_t index;  // memory only; readers fill it from trailer bytes 40..43
};

// The in-memory forms match the file layout on this (little-endian) host, so code that copies
// a table entry or trailer straight into them stays correct; decode/encode remain the portable way.
static_assert(sizeof(tagAppInfo) == imagelayout::app::SIZE, "tagAppInfo is 64 bytes");
static_assert(offsetof(tagAppInfo, check_sum) == imagelayout::app::OFF_CHECK_SUM, "app checksum offset");
static_assert(offsetof(tagAppInfo, comments) == imagelayout::app::OFF_COMMENTS, "app comments offset");
static_assert(sizeof(tagImgInfo) == imagelayout::img::RECORD_SIZE + 4, "tagImgInfo is 40 bytes plus index");
static_assert(offsetof(tagImgInfo, boot_config) == imagelayout::img::OFF_BOOT_CONFIG, "boot_config offset");
static_assert(offsetof(tagImgInfo, comments) == imagelayout::img::OFF_COMMENTS, "comments offset");
static_assert(offsetof(tagImgInfo, index) == imagelayout::img::RECORD_SIZE, "index follows the record");

namespace imagelayout {

// 64 bytes in, record out.
inline tagAppInfo decodeAppInfo(const uint8_t* p)
{
    tagAppInfo a{};
    a.pattern = le::get32(p + app::OFF_PATTERN);
    a.build_word1 = le::get32(p + app::OFF_BUILD_WORD1);
    a.build_word2 = le::get32(p + app::OFF_BUILD_WORD2);
    a.load_addr = le::get32(p + app::OFF_LOAD_ADDR);
    a.run_addr = le::get32(p + app::OFF_RUN_ADDR);
    a.check_sum = le::get32(p + app::OFF_CHECK_SUM);
    a.boot_flag0 = p[app::OFF_BOOT_FLAG0];
    a.boot_flag1 = p[app::OFF_BOOT_FLAG1];
    a.boot_option = p[app::OFF_BOOT_OPTION];
    a.reserved0 = p[app::OFF_BOOT_OPTION + 1];
    std::memcpy(a.comments, p + app::OFF_COMMENTS, app::COMMENTS_LEN);
    std::memcpy(a.reserved, p + app::OFF_COMMENTS + app::COMMENTS_LEN, sizeof a.reserved);
    return a;
}

inline void encodeAppInfo(const tagAppInfo& a, uint8_t* p)
{
    le::put32(p + app::OFF_PATTERN, a.pattern);
    le::put32(p + app::OFF_BUILD_WORD1, a.build_word1);
    le::put32(p + app::OFF_BUILD_WORD2, a.build_word2);
    le::put32(p + app::OFF_LOAD_ADDR, a.load_addr);
    le::put32(p + app::OFF_RUN_ADDR, a.run_addr);
    le::put32(p + app::OFF_CHECK_SUM, a.check_sum);
    p[app::OFF_BOOT_FLAG0] = a.boot_flag0;
    p[app::OFF_BOOT_FLAG1] = a.boot_flag1;
    p[app::OFF_BOOT_OPTION] = a.boot_option;
    p[app::OFF_BOOT_OPTION + 1] = a.reserved0;
    std::memcpy(p + app::OFF_COMMENTS, a.comments, app::COMMENTS_LEN);
    std::memcpy(p + app::OFF_COMMENTS + app::COMMENTS_LEN, a.reserved, sizeof a.reserved);
}

// Sum of the five leading words, modulo 2^32.
inline uint32_t appInfoChecksum(const tagAppInfo& a)
{
    return a.pattern + a.build_word1 + a.build_word2 + a.load_addr + a.run_addr;
}

// Boot configuration of an after-build record from the application's boot flags.
inline uint32_t bootConfigFromApp(const tagAppInfo& a)
{
    return img::BOOT_CONFIG_BASE | (uint32_t(a.boot_flag0 & 1u) << 8) | (uint32_t(a.boot_flag1 & 1u) << 9) |
           (uint32_t(a.boot_option & 3u) << 10);
}

// The 40-byte record; with withIndex the following trailer word (bytes 40..43) lands in index.
inline tagImgInfo decodeImgInfo(const uint8_t* p, bool withIndex)
{
    tagImgInfo r{};
    r.pattern = le::get16(p + img::OFF_PATTERN);
    r.version = le::get16(p + img::OFF_VERSION);
    r.bin_size = le::get32(p + img::OFF_BIN_SIZE);
    r.check_sum = le::get32(p + img::OFF_CHECK_SUM);
    r.load_addr = le::get32(p + img::OFF_LOAD_ADDR);
    r.run_addr = le::get32(p + img::OFF_RUN_ADDR);
    r.spi_access_mode = le::get32(p + img::OFF_SPI_ACCESS_MODE);
    r.boot_config = le::get32(p + img::OFF_BOOT_CONFIG);
    std::memcpy(r.comments, p + img::OFF_COMMENTS, img::COMMENTS_LEN);
    r.index = withIndex ? le::get32(p + img::RECORD_SIZE) : 0;
    return r;
}

// The 40-byte on-chip/on-file form (index is not part of it).
inline void encodeImgInfo(const tagImgInfo& r, uint8_t* p)
{
    le::put16(p + img::OFF_PATTERN, r.pattern);
    le::put16(p + img::OFF_VERSION, r.version);
    le::put32(p + img::OFF_BIN_SIZE, r.bin_size);
    le::put32(p + img::OFF_CHECK_SUM, r.check_sum);
    le::put32(p + img::OFF_LOAD_ADDR, r.load_addr);
    le::put32(p + img::OFF_RUN_ADDR, r.run_addr);
    le::put32(p + img::OFF_SPI_ACCESS_MODE, r.spi_access_mode);
    le::put32(p + img::OFF_BOOT_CONFIG, r.boot_config);
    std::memcpy(p + img::OFF_COMMENTS, r.comments, img::COMMENTS_LEN);
}

// The 48-byte trailer of an after-build image.
inline void encodeTrailer(const tagImgInfo& r, uint32_t appWord, uint8_t* p)
{
    encodeImgInfo(r, p + trailer::OFF_RECORD);
    le::put32(p + trailer::OFF_APP_WORD, appWord);
    le::put32(p + trailer::OFF_ZERO, 0);
}

}  // namespace imagelayout
