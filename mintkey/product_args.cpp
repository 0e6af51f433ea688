#include "mintkey/product_args.h"

#include <fstream>

#include <glog/logging.h>
#include <json/json.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/platform_util.h>

#include <fcntl.h>
#include <unistd.h>

#include "common/jsonreader.h"
#include "common/productkeys.h"

namespace {

bool hasMember(const Json::Value& root, const std::string& key)
{
    // isMember() asserts on arrays and scalars; a document of another shape simply
    // has no members.
    return root.isObject() && root.isMember(key) && !root[key].isNull();
}

} // namespace

bool checkFirmwareKey(const unsigned char* key)
{
    mbedtls_ecp_group grp;
    mbedtls_mpi k;
    mbedtls_ecp_group_init(&grp);
    mbedtls_mpi_init(&k);
    const bool ok = mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
                    mbedtls_mpi_read_binary_le(&k, key, FIRMWARE_KEY_SIZE) == 0 &&
                    mbedtls_ecp_check_privkey(&grp, &k) == 0;   // 1 <= k < n
    mbedtls_mpi_free(&k);
    mbedtls_ecp_group_free(&grp);
    // Every image of the product is encrypted to the point k*G: a key outside the
    // curve's scalars would make each later encrypt-and-sign fail.
    if (!ok)
        LOG(ERROR) << "firmware key is no P-256 private key (little-endian k with 1 <= k < n)!";
    return ok;
}

bool parseProductArguments(const std::string& path, tagProductArgs& args)
{
    std::ifstream in(path, std::ios::in);
    if (!in.good()) {
        in.close();
        return false;
    }
    Json::Value root;
    try {
        in >> root;
    } catch (const std::exception&) {
        // Malformed JSON (or a path that cannot be read as a file) is a failed parse.
        return false;
    }
    in.close();

    bool result = true;
    if (!hasMember(root, KEY_PRODUCT_NAME))
        result = false;
    else
        result = CJSonReader::GetObjectString(root, KEY_PRODUCT_NAME, args.product_name);

    if (hasMember(root, KEY_PRODUCT_ID)) {
        int id = 0;
        const bool ok = CJSonReader::GetObjectInt(root, KEY_PRODUCT_ID, id);
        if (ok)
            args.product_id = id;
        result = result && ok;
    }

    const bool security = CJSonReader::GetObjectBool(root, KEY_SECURITY_ENABLE, args.security_enable);
    const bool swd = CJSonReader::GetObjectBool(root, KEY_SWD_ENABLE, args.swd_enable);
    result = result && security && swd;

    if (hasMember(root, KEY_SIGN_TYPE)) {
        int type = 0;
        result = CJSonReader::GetObjectInt(root, KEY_SIGN_TYPE, type) && result;
        if (result)
            args.sign_type = static_cast<uint8_t>(type & 0xFF);
    }
    return result;
}

bool checkProductArguments(const tagProductArgs& args)
{
    if (args.product_name.empty()) {
        LOG(ERROR) << "empty product name!";
        return false;
    }
    // A negative id would reach the eFuse image as its low 16 bits but product.json
    // as a negative number, so the two would disagree.
    if (args.product_id > PRODUCT_ID_MAX || args.product_id < 0) {
        LOG(ERROR) << "invalid product id[" << args.product_id << "]!";
        return false;
    }
    if (args.sign_type > SIGN_TYPE_ECDSA) {
        LOG(ERROR) << "invalid sign type[" << static_cast<char>(args.sign_type) << "]!";
        return false;
    }
    if (args.random_firmware_key)
        return true;

    if (access(args.firmware_key_path.c_str(), F_OK) != 0) {
        LOG(ERROR) << "firmware key file not exist!";
        return false;
    }
    // Reading (rather than seeking) also gives 0 for a folder or an unreadable file.
    unsigned char key[FIRMWARE_KEY_SIZE];
    size_t got = 0;
    const int fd = open(args.firmware_key_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        while (got < sizeof(key)) {
            const ssize_t n = read(fd, key + got, sizeof(key) - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        close(fd);
    }
    const bool scalar = got < sizeof(key) || checkFirmwareKey(key);
    mbedtls_platform_zeroize(key, sizeof(key));
    if (got == 0) {
        LOG(ERROR) << "firmware key is empty!";
        return false;
    }
    // A short key would be padded with zeros into the eFuse: refuse it instead.
    if (got < FIRMWARE_KEY_SIZE) {
        LOG(ERROR) << "firmware key is shorter than " << FIRMWARE_KEY_SIZE << " bytes!";
        return false;
    }
    return scalar;
}
