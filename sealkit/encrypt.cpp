// Loaders of the signing tool's inputs, its number and folder helpers, and file saving.
#include "sealkit/encrypt.h"

#include <glog/logging.h>
#include <mbedtls/ecp.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chipInfo/chipinfo.h"
#include "common/lebytes.h"
#include "common/tempcleanup.h"
#include "fwcrypto/drbg.h"

using namespace imagelayout;

namespace {

// Opens a regular file for reading; -1 when it cannot be opened or is no regular file.
int openRegular(const std::string& path, uint64_t& size)
{
    // O_CLOEXEC keeps the descriptor out of child processes. fstat then checks the type of the
    // same open descriptor, so the file that is tested is the file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// Loops because read may return fewer bytes than asked. EINTR is retried, while an error or an
// early end of file (r == 0, for example when the file shrank) fails.
bool readAll(int fd, unsigned char* buf, uint64_t n)
{
    uint64_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, buf + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<uint64_t>(r);
    }
    return true;
}

// The whole of a regular file; false when it cannot be opened or read.
bool readWhole(const std::string& path, std::string& out)
{
    uint64_t size = 0;
    const int fd = openRegular(path, size);
    if (fd < 0)
        return false;
    // Reads into a fresh buffer and swaps only on success, so out keeps its old content when
    // reading fails. An empty file gives an empty string.
    std::string data(size, '\0');
    const bool ok = readAll(fd, reinterpret_cast<unsigned char*>(&data[0]), size);
    ::close(fd);
    if (ok)
        out.swap(data);
    return ok;
}

// A file of exactly n bytes into buf; -1 open failure, -2 wrong size or read failure.
int readExact(const std::string& path, unsigned char* buf, uint64_t n)
{
    uint64_t size = 0;
    const int fd = openRegular(path, size);
    if (fd < 0)
        return -1;
    // The size check comes first, so a file of another length is never read into buf. For example,
    // a 33-byte key file gives -2.
    const bool ok = size == n && readAll(fd, buf, n);
    ::close(fd);
    return ok ? 0 : -2;
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Draws m_random at once, so every object has an ephemeral scalar even when no random file is
// loaded. loadRandom can later overwrite it.
CEncrypt::CEncrypt()
{
    genRand(KEY_SIZE);
}

CEncrypt::~CEncrypt()
{
    // Both buffers are allocated with new[] by loadFirmware and owned here. Before any load they
    // are null, and deleting null does nothing.
    delete[] m_firmware;
    delete[] m_output;
    // Secrets are wiped with mbedtls_platform_zeroize, which the compiler cannot drop as a dead
    // store.
    mbedtls_platform_zeroize(m_random, sizeof m_random);
    mbedtls_platform_zeroize(m_firmwareKey, sizeof m_firmwareKey);
    if (!m_privateKey.empty())
        mbedtls_platform_zeroize(&m_privateKey[0], m_privateKey.size());
}

void CEncrypt::genRand(int n)
{
    // Cleared first, so a call with a wrong n also ends with zero instead of keeping the previous
    // draw.
    std::memset(m_random, 0, sizeof m_random);
    if (n != static_cast<int>(KEY_SIZE)) {
        LOG(ERROR) << "random number size must be 32";
        return;
    }
    // The ephemeral scalar is a private key: a CSPRNG draw in [1, n-1]. When it fails the
    // number stays zero, which the ECIES step refuses.
    fwcrypto::SeededDrbg drbg;
    // The minus one leaves the terminating zero out of the personalisation bytes.
    static const char kPersonalisation[] = "sealkit_rand";
    if (drbg.seed(kPersonalisation, sizeof kPersonalisation - 1) != 0) {
        LOG(ERROR) << "random number generator seed failed";
        return;
    }
    mbedtls_ecp_group grp;
    mbedtls_mpi k;
    mbedtls_ecp_group_init(&grp);
    mbedtls_mpi_init(&k);
    // Each step runs only when the one before returned 0, so ret holds the first failure code.
    int ret = mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1);
    if (ret == 0)
        ret = mbedtls_ecp_gen_privkey(&grp, &k, mbedtls_ctr_drbg_random, drbg.context());
    if (ret == 0)
        ret = mbedtls_mpi_write_binary_le(&k, m_random, KEY_SIZE);
    if (ret != 0) {
        std::memset(m_random, 0, sizeof m_random);
        LOG(ERROR) << "random number generation failed:" << ret;
    }
    // Freed on every path. The init calls above make these frees valid even after a failure.
    mbedtls_mpi_free(&k);
    mbedtls_ecp_group_free(&grp);
}

int CEncrypt::checkFile(std::string path, std::string msg)
{
    struct stat st {};
    // Only existence is tested, so a folder also passes here. The loaders that use openRegular
    // refuse such a path later.
    if (::stat(path.c_str(), &st) == 0)
        return 0;
    LOG(ERROR) << msg;
    return -1;
}

bool CEncrypt::loadProductId(uint32_t id)
{
    // Product ids are 16 bits: 0xFFFF is kept and 0x10000 is refused, leaving m_productId
    // unchanged.
    if (id > 0xFFFF)
        return false;
    m_productId = static_cast<uint16_t>(id);
    return true;
}

void CEncrypt::loadSecCfg(uint8_t signType)
{
    m_signType = signType;
}

bool CEncrypt::string2uint32(std::string text, uint32_t& out, uint8_t base)
{
    LOG(INFO) << "inStr:" << text;
    out = 0;
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t')
        ++s;
    // The prefix is skipped only for base 16. In base 10, "0x12" parses as 0 and then fails the
    // end check below at the 'x'.
    if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s += 2;
    // A digit must come first: no sign, no blank after a prefix, no empty text.
    const bool digit = base == 16 ? std::isxdigit(static_cast<unsigned char>(*s)) != 0
                                  : (*s >= '0' && *s <= '9');
    // Any base other than 10 or 16 is refused, even when the text starts with a digit.
    if (!digit || (base != 10 && base != 16))
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, base);
    // errno catches ERANGE beyond 64 bits. The *end test refuses trailing text, so "12 " fails on
    // its blank. The 32-bit bound refuses 0x100000000.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    out = static_cast<uint32_t>(v);
    LOG(INFO) << "out:" << out;
    return true;
}

bool CEncrypt::loadBaseAddr(std::string text)
{
    uint32_t value = 0;
    // On a parse failure m_baseAddr keeps its previous value, initially DEFAULT_BASE_ADDR.
    if (!string2uint32(text, value, 16))
        return false;
    m_baseAddr = value;
    return true;
}

std::string CEncrypt::getParentPath(std::string path)
{
    std::cout << "cur_path " << path << std::endl;
    std::cout << "dir " << path << std::endl;
    std::string folder;
    // A path ending in '/' gives the text before that slash, so "out/" gives "out".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        folder = ".";  // a bare file name lives in the working directory
    else if (slash == 0)
        folder = "/";
    else
        folder = path.substr(0, slash);
    std::cout << "dir     : " << path << std::endl;
    std::cout << "syspath : " << folder << std::endl;
    std::cout << "s2      : " << folder << std::endl;
    return folder;
}

int CEncrypt::creatDir(std::string path, std::string)
{
    // mkdir makes one level only and fails when its parent is missing. For example, "a/b/c.bin"
    // with no folder "a" gives -1.
    const std::string folder = getParentPath(path);
    if (!isDirectory(folder)) {
        LOG(INFO) << "path not exist, creating path: " << folder;
        if (::mkdir(folder.c_str(), 0700) != 0) {
            LOG(ERROR) << "creating path : " << folder << "failed!";
            return -1;
        }
    }
    return 0;
}

bool CEncrypt::loadFirmwareKey(std::string path)
{
    LOG(INFO) << "firmware_key_path: " << path;
    unsigned char key[KEY_SIZE];
    // readExact reports an open failure as -1 and a wrong size or short read as -2, and the two
    // messages below follow that split.
    const int r = readExact(path, key, KEY_SIZE);
    if (r == -1) {
        LOG(ERROR) << "open firmware key file failed!";
        return false;
    }
    if (r != 0) {
        LOG(ERROR) << "invalid fwkey size!";
        return false;
    }
    // The key is copied through a stack buffer, so m_firmwareKey is unchanged on failure. The
    // stack copy is then wiped.
    std::memcpy(m_firmwareKey, key, KEY_SIZE);
    mbedtls_platform_zeroize(key, sizeof key);
    return true;
}

bool CEncrypt::loadRandom(std::string path)
{
    LOG(INFO) << "r_file_path: " << path;
    unsigned char r32[KEY_SIZE];
    const int r = readExact(path, r32, KEY_SIZE);
    if (r == -1) {
        LOG(ERROR) << "open random numbers file failed!";
        return false;
    }
    if (r != 0) {
        LOG(ERROR) << "invalid random size! should be 32 bytes";
        return false;
    }
    // As with the firmware key, a refused file leaves m_random holding the constructor's draw.
    std::memcpy(m_random, r32, KEY_SIZE);
    mbedtls_platform_zeroize(r32, sizeof r32);
    return true;
}

bool CEncrypt::loadSignatureKeyPair(std::string priPath, std::string pubPath)
{
    LOG(INFO) << "sign_key_path: " << priPath;
    LOG(INFO) << "sign_pub_key_path: " << pubPath;
    // Both keys are taken as raw bytes, with no format check here. When only the public key fails,
    // the private key stays loaded.
    if (!readWhole(priPath, m_privateKey)) {
        LOG(ERROR) << "sign_key_path open failed!";
        return false;
    }
    if (!readWhole(pubPath, m_publicKey)) {
        LOG(ERROR) << "sign_pub_key_path open failed!";
        return false;
    }
    LOG(INFO) << "succeed LoadSignatureKeyPair";
    return true;
}

bool CEncrypt::loadFirmware(std::string path)
{
    LOG(INFO) << "firmware_path: " << path;
    uint64_t size = 0;
    const int fd = openRegular(path, size);
    if (fd < 0) {
        LOG(ERROR) << "open firmware file failed!";
        return false;
    }
    // The file must at least hold the 48-byte info block, which is read from its end below.
    if (size < INFO_SIZE) {
        ::close(fd);
        LOG(ERROR) << "firmware is too short!";
        return false;
    }
    // The image file will hold the body and the 904-byte header: size + 856 bytes.
    const uint64_t flashBytes = static_cast<uint32_t>(chipInfo::FLASH_END_ADDR + 1u - chipInfo::FLASH_START_ADDR);
    if (size + secure::MARKER_FROM_END > flashBytes) {
        ::close(fd);
        LOG(ERROR) << "firmware size(after encrypted/signed) is larger than flash size!";
        return false;
    }
    // The buffer is freed on each refusal below. Ownership passes to m_firmware only when every
    // check passes.
    unsigned char* data = new unsigned char[size];
    const bool ok = readAll(fd, data, size);
    ::close(fd);
    if (!ok) {
        delete[] data;
        LOG(ERROR) << "open firmware file failed!";
        return false;
    }
    // The info block is the last INFO_SIZE bytes of the file, and its pattern word must match
    // img::PATTERN.
    std::memcpy(m_imageInfo, data + size - INFO_SIZE, INFO_SIZE);
    if (le::get16(m_imageInfo + img::OFF_PATTERN) != img::PATTERN) {
        delete[] data;
        LOG(ERROR) << "firmware can not recognize, info not correct!";
        return false;
    }
    // For example, a 1072-byte file gives a 1024-byte body, which is 64 blocks of 16.
    const uint64_t body = size - INFO_SIZE;
    // Every after-build body is padded to 16; another length would leave signed bytes
    // outside the image file.
    if (body % trailer::BODY_ALIGN != 0) {
        delete[] data;
        LOG(ERROR) << "firmware body length is not a multiple of 16!";
        return false;
    }
    // Earlier buffers are freed only now, so a failed load leaves any firmware loaded before in
    // place.
    delete[] m_firmware;
    delete[] m_output;
    m_firmware = data;
    m_bodyLen = static_cast<uint32_t>(body);
    // The () zero-fills the output buffer, which is sized for the whole file plus one header.
    m_output = new unsigned char[size + HEADER_SIZE]();
    // The header is rebuilt from zeros on every load and takes m_productId as it is now, so
    // loadProductId must run before loadFirmware.
    std::memset(m_header, 0, sizeof m_header);
    std::memcpy(m_header + secure::OFF_IMAGE_INFO, m_imageInfo, INFO_SIZE);
    le::put32(m_header + secure::OFF_MARKER, secure::MARKER);
    le::put16(m_header + secure::OFF_HEADER_WORD, secure::HEADER_WORD);
    le::put16(m_header + secure::OFF_PRODUCT_ID, m_productId);
    // saveSecureFirmwareAs writes m_imageBodyLen bytes of m_output, and that count starts as the
    // plain body length.
    m_imageBodyLen = m_bodyLen;
    return true;
}

bool CEncrypt::saveFile(const std::string& path, const unsigned char* data, uint64_t n, unsigned int mode)
{
    // The target is replaced only once the new content is complete.
    std::string tmp = path + ".XXXXXX";
    // SIGINT or SIGTERM before the rename takes the temporary with it; the signals wait
    // while it is made and registered, so none finds it made but unknown.
    tempcleanup::Guard cleanup;
    int fd = -1;
    {
        tempcleanup::SignalsHeld held;
        // mkstemp fills in the XXXXXX in place and creates the file exclusively with mode 0600, so
        // an existing file is never opened.
        fd = ::mkstemp(&tmp[0]);
        if (fd >= 0)
            cleanup.reset(tmp);
    }
    if (fd < 0)
        return false;
    // fchmod sets the requested mode regardless of umask. Callers apply the umask themselves when
    // they want it.
    bool ok = ::fchmod(fd, mode) == 0;
    uint64_t done = 0;
    while (ok && done < n) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, which ends the loop instead of spinning.
        ok = w > 0;
        if (ok)
            done += static_cast<uint64_t>(w);
    }
    // close runs even after a failed write, and an error from close also fails the save.
    ok = ::close(fd) == 0 && ok;
    // The temporary sits beside the target on the same file system, so rename replaces the target
    // in one step.
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        cleanup.discard();
    return ok;
}

bool CEncrypt::saveRandomAs(const std::string& path)
{
    // Mode 0600 lets only the owner read the random scalar.
    if (!saveFile(path, m_random, KEY_SIZE, 0600)) {
        LOG(ERROR) << "failed to open file: " << path;
        return false;
    }
    return true;
}

bool CEncrypt::saveSecureFirmwareAs(std::string path, bool)
{
    if (m_output == nullptr) {
        LOG(ERROR) << "no firmware loaded";
        return false;
    }
    // umask can only be read by setting it, so it is set to 0 and restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    std::string image(reinterpret_cast<const char*>(m_output), m_imageBodyLen);
    image.append(reinterpret_cast<const char*>(m_header), HEADER_SIZE);
    // 0666 & ~mask gives the mode a plain create would give; for example, a umask of 022 gives
    // 0644.
    if (!saveFile(path, reinterpret_cast<const unsigned char*>(image.data()), image.size(), 0666 & ~mask)) {
        LOG(ERROR) << "failed to open file: " << path;
        return false;
    }
    return true;
}
