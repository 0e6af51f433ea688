// The security material of one product: firmware key, signature key pair, eFuse key
// image and its public-key hash, mode-control word, product.json, and numbered
// batch copies of the eFuse key image.
#ifndef TARVEX_MINTKEY_PRODUCTINFO_H
#define TARVEX_MINTKEY_PRODUCTINFO_H

#include <cstdint>
#include <string>

#include "mintkey/product_args.h"

// eFuse key image ("Encrypt_key_info.bin"); multi-byte fields little-endian.
constexpr unsigned int EFUSE_IMAGE_SIZE = 172;
constexpr unsigned int EFUSE_CRC = 0;          // over bytes 4..171, see CRC32
constexpr unsigned int EFUSE_CHIP_ID = 4;      // 16-bit value, then four zero bytes
constexpr unsigned int EFUSE_CHIP_ID_SIZE = 6;
constexpr unsigned int EFUSE_PRODUCT_ID = 10;
constexpr unsigned int EFUSE_KEY_HASH = 12;
constexpr unsigned int EFUSE_KEY_HASH_SIZE = 16;
constexpr unsigned int EFUSE_ECC_KEY = 44;
constexpr unsigned int EFUSE_FW_KEY = 76;
constexpr unsigned int EFUSE_HMAC_KEY = 108;
constexpr unsigned int EFUSE_DATA_KEY = 140;
constexpr unsigned int EFUSE_KEY_SIZE = 32;

// Writes every output of one product into the existing folder outPath after
// checkProductArguments has passed. False at the first failing step; files written
// before it stay (the caller writes into a temporary folder it discards then).
bool createInfo(const tagProductArgs& args, const std::string& outPath);

// Copies 2..count of the image outPath/imageName, each with a fresh Data key, as
// outPath/<i>_<imageName>, printing the progress. A count below 2 gives false with
// nothing done. hashName is not used.
bool createBatchEfuseBin(const std::string& outPath, const std::string& imageName,
                         const std::string& hashName, uint32_t count);

#endif
