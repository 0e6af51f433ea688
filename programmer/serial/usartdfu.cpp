// DFU stub start of the families whose ROM does not serve flash commands.
#include "usart.h"
#include "logtext.h"

#include "link/sleeper.h"

#include "chipInfo/chipinfo.h"
#include "common/lebytes.h"
#include "fileoperate/binfileoperate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <glog/logging.h>

#include <unistd.h>

#include <cstring>
#include <vector>

// What differs between the stub families.
struct SerialStubProfile {
    // Logged as the first line of every stub start.
    const char* entryText;
    // Appended straight to the working-directory text, so it keeps its leading slash; the result
    // is both the run-address source and the bytes written to RAM.
    const char* stubFile;
    // Logged once the run address has been read from the stub file.
    const char* secondText;
    // Read before anything is written to the chip; a value other than chipId ends the start with
    // -31.
    unsigned int idRegister;
    unsigned int chipId;
    // The port is reopened at this rate after the jump; the other line settings come from the
    // stored ones.
    int baudRate;
    const char* successText;
};

namespace {
const SerialStubProfile TARVEX2_STUB = {
    .entryText = "enter tarvex2 dfu ",
    .stubFile = "/tarvex2config/dfu_uart_tarvex2.bin",
    .secondText = "gotodfu: enter tarvex2bt",
    .idRegister = 0x45004,
    .chipId = 0xCA0F33C7,
    .baudRate = 2000000,
    .successText = "GoToDFU tarvex2 success!",
};
// Shares the ID register, chip ID, rate and second log text with TARVEX2_STUB; only the stub file
// and the entry and success texts differ.
const SerialStubProfile TARVEX2BT_STUB = {
    .entryText = "enter tarvex2bt dfu ",
    .stubFile = "/tarvex2btconfig/tarvex2bt_dfu_uart.bin",
    .secondText = "gotodfu: enter tarvex2bt",
    .idRegister = 0x45004,
    .chipId = 0xCA0F33C7,
    .baudRate = 2000000,
    .successText = "GoToDFU bt success!",
};
const SerialStubProfile ZENTA_STUB = {
    .entryText = "enter zenta dfu ",
    .stubFile = "/zentaconfig/dfu_jlink_down_uart.bin",
    .secondText = "gotodfu: enter zenta",
    .idRegister = 0x204,
    .chipId = 0x354083,
    .baudRate = 921600,
    .successText = "GoToDFU success!",
};

// RAM power set-up, the same for every stub family.
constexpr unsigned int MEM_PWR_WKUP = 0x4000A488;
constexpr unsigned int MEM_PWR_WKUP_1 = 0x4000A48C;
// Written last, as a read-modify-write that sets bit 0 and keeps the other bits.
constexpr unsigned int MEM_PWR_APPLY = 0x4000A490;
constexpr unsigned int MEM_PWR_WKUP_VALUE = 0x2AAAAA;
constexpr unsigned int MEM_PWR_WKUP_1_VALUE = 0x220;

// getcwd returns null when the path and its terminator do not fit here, and the stub start then
// fails with -1.
constexpr size_t CWD_AREA = 256;
const char READ_BACK_DIR[] = "temp";
// Relative to the working directory; every stub start overwrites this file with its read-back.
const char READ_BACK_FILE[] = "temp/ram_data.bin";


// Lowercase with no prefix, so callers add "0x" themselves; 0x45004 gives "45004", and 16 bytes
// hold any 32-bit value.
std::string hex(unsigned int v)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", v);
    return text;
}
}

// Picks the stub start from the global product type. Any other type returns 0 without touching the
// link.
int CUsart::gotoDFU()
{
    switch (chipInfo::m_productType) {
    case CHIP_KOVU:
        return kovuDFUPrc();
    case CHIP_ZENTA:
        return zentaDFUPrc();
    case CHIP_TARVEX2:
        return tarvex2DFUPrc();
    case CHIP_TARVEX2BT:
        return tarvex2BTDFUPrc();
    default:
        return 0;
    }
}

// Nothing is sent to the chip; it only logs success.
int CUsart::kovuDFUPrc()
{
    LOG(INFO) << "enter kovu dfu ";
    LOG(INFO) << "GoToDFU success!";
    return 0;
}

int CUsart::tarvex2DFUPrc()
{
    return startStub(TARVEX2_STUB);
}

int CUsart::tarvex2BTDFUPrc()
{
    return startStub(TARVEX2BT_STUB);
}

int CUsart::zentaDFUPrc()
{
    return startStub(ZENTA_STUB);
}

// Sends the address as four little-endian bytes and expects a one-byte reply; 0x20001000 goes out
// as 00 10 00 20.
int CUsart::dfuJump(unsigned int address)
{
    LOG(INFO) << "jump";
    unsigned char request[4];
    le::put32(request, address);
    unsigned char reply[1] = {0};
    if (operation(CMD_JUMP, request, sizeof(request), reply, sizeof(reply)) != 0) {
        LOG(ERROR) << "jump Failed!";
        return -1;
    }
    return 0;
}

// Reads the range through readRam and saves it whole; a failed read returns -1 before the file is
// touched.
int CUsart::dumpFlash(unsigned int address, unsigned int size, QString path)
{
    std::vector<unsigned char> data(size);
    if (readRam(address, size, data.data()) != 0)
        return -1;
    // The file is replaced only once its whole content is written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        LOG(ERROR) << "failed to open file: " << u8(path);
        return -1;
    }
    // A short write or a failed commit returns -1, and the file at path keeps its old content.
    if (file.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(size)) != static_cast<qint64>(size) ||
        !file.commit()) {
        LOG(ERROR) << "failed to write file: " << u8(path);
        return -1;
    }
    return 0;
}

// Order: run address from the stub file, chip ID check, RAM power set-up, stub load, RAM write,
// read-back compare, jump, then reopen at the profile rate. Returns -10 when no run address is
// found, -31 on a wrong chip ID and -1 on any other failure.
int CUsart::startStub(const SerialStubProfile& profile)
{
    LOG(INFO) << profile.entryText;
    char cwd[CWD_AREA];
    if (::getcwd(cwd, sizeof(cwd)) == nullptr) {
        LOG(ERROR) << "get dfu path failed";
        return -1;
    }
    const QString stubPath = QDir::toNativeSeparators(QString::fromLocal8Bit(cwd) + QLatin1String(profile.stubFile));
    LOG(INFO) << "uart dfu path: " << u8(stubPath);

    unsigned int runAddr = 0;
    if (!vzBinFileOperate::getRunAddrFormFile(stubPath, runAddr)) {
        // The path is otherwise only in the INFO log: the terminal must show which stub it is.
        LOG(ERROR) << "dfu stub file: " << u8(stubPath);
        LOG(ERROR) << "get run addr fail ";
        return -10;
    }
    LOG(INFO) << "file run: " << hex(runAddr);
    LOG(INFO) << profile.secondText;

    unsigned int chipVersion = 0;
    getRegisterValue(profile.idRegister, &chipVersion);
    LOG(INFO) << "chip_version:0x" << hex(chipVersion);
    if (chipVersion != profile.chipId) {
        LOG(ERROR) << "Invalid chip version. 0x" << hex(chipVersion);
        return -31;
    }

    if (setRegisterValue(MEM_PWR_WKUP, MEM_PWR_WKUP_VALUE) != 0) {
        LOG(ERROR) << "Write MEM_PWR_WKUP fail";
        return -1;
    }
    if (setRegisterValue(MEM_PWR_WKUP_1, MEM_PWR_WKUP_1_VALUE) != 0) {
        LOG(ERROR) << "Write MEM_PWR_WKUP_1 fail";
        return -1;
    }
    unsigned int apply = 0;
    if (getRegisterValue(MEM_PWR_APPLY, &apply) != 0) {
        LOG(ERROR) << "get MEM_PWR_APPLY fail";
        return -1;
    }
    // The value read is 0x4, so the value written is 0x5.
    if (setRegisterValue(MEM_PWR_APPLY, apply | 1u) != 0) {
        LOG(ERROR) << "Write MEM_PWR_APPLY fail";
        return -1;
    }

    if (!QFileInfo::exists(stubPath)) {
        LOG(ERROR) << "download firmware not exsit";
        return -1;
    }
    QFile file(stubPath);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG(ERROR) << "open download firmware failed";
        return -1;
    }
    const QByteArray stub = file.readAll();
    const bool readOk = file.error() == QFileDevice::NoError;
    file.close();
    // An empty stub is refused, so size is at least 1 from here on.
    if (!readOk || stub.isEmpty()) {
        LOG(ERROR) << "open download firmware failed";
        return -1;
    }
    const unsigned int size = static_cast<unsigned int>(stub.size());
    if (writeRam(runAddr, size, reinterpret_cast<const unsigned char*>(stub.constData())) != 0) {
        LOG(ERROR) << "Failed to write ram " << u8(stubPath) << " to 0x" << hex(runAddr);
        return -1;
    }

    // Read back and compare: never jump into a stub that did not arrive intact.
    QDir().mkpath(QLatin1String(READ_BACK_DIR));
    const QString readBack = QDir::toNativeSeparators(QLatin1String(READ_BACK_FILE));
    if (dumpFlash(runAddr, size, readBack) != 0) {
        LOG(ERROR) << "Failed to read ram " << u8(stubPath) << " to 0x" << hex(runAddr);
        return -1;
    }
    QFile back(readBack);
    // The whole read-back must equal the stub byte for byte, so a shorter or longer file also
    // fails.
    if (!back.open(QIODevice::ReadOnly) || back.readAll() != stub) {
        LOG(ERROR) << "ram read back differs from " << u8(stubPath) << " at 0x" << hex(runAddr);
        return -1;
    }

    if (dfuJump(runAddr) != 0) {
        LOG(ERROR) << "jump fail";
        return -1;
    }
    // After STUB_START_MS the port is reopened with the stored name and settings, and
    // STUB_SETTLE_MS more pass before success.
    sleepMs(STUB_START_MS);
    if (connect(m_portName, profile.baudRate, m_parity, m_dataBits, m_stopBits, m_flowControl) != 0) {
        LOG(ERROR) << "reconnect fail";
        return -1;
    }
    sleepMs(STUB_SETTLE_MS);
    LOG(INFO) << profile.successText;
    return 0;
}
