// The product one run of mintkey makes its security material for, read from the
// product-arguments JSON file and checked before anything is written.
#ifndef TARVEX_MINTKEY_PRODUCT_ARGS_H
#define TARVEX_MINTKEY_PRODUCT_ARGS_H

#include <cstdint>
#include <string>

struct tagProductArgs {
    std::string product_name;
    int32_t product_id = 0;
    bool security_enable = false;
    bool swd_enable = true;
    // True when no firmware key file was named: the firmware key is drawn at random.
    bool random_firmware_key = true;
    std::string firmware_key_path;
    uint8_t sign_type = 0;   // 0 RSA, 1 ECDSA
};

constexpr uint8_t SIGN_TYPE_RSA = 0;
constexpr uint8_t SIGN_TYPE_ECDSA = 1;
constexpr int32_t PRODUCT_ID_MAX = 0xFFFF;
constexpr unsigned int FIRMWARE_KEY_SIZE = 32;

// True when the 32 bytes, read as the little-endian number the eFuse key image and the
// signing tool take them as, are a P-256 private scalar: 1 <= k < n. Logs (ERROR) a
// key that is not.
bool checkFirmwareKey(const unsigned char* key);

// Fills args from the JSON file at path. False when the file cannot be read, is no
// valid JSON, or a required member is missing or any member read has the wrong type;
// args may then be partly filled. Logs nothing.
bool parseProductArguments(const std::string& path, tagProductArgs& args);

// Logs the first rule args breaks (ERROR) and returns false; true when all hold.
bool checkProductArguments(const tagProductArgs& args);

#endif
