/*
 * Writes an eFuse image file to the chip and checks the result. downloadEfuse first checks the
 * file: it must exist, end in .bin and be exactly the size of its kind. It reads the file whole,
 * refuses a main area whose first word is nonzero, checks the image's own CRC and then writes the
 * main and/or backup copy through writeEfuse. verifyMain then checks the main copy: a key image
 * against the CRC engine where the family has one, any other kind by reading it back.
 */
#include "efuseoperators.h"

#include <QFile>
#include <QFileInfo>

#include <glog/logging.h>

#include <cstring>
#include <vector>

namespace {
constexpr int RESULT_FAILED = -99;

// Where an image of a kind goes; false for a kind without an image.
bool imageGeometry(EfuseType::type type, unsigned int& size, unsigned int& mainOffset, unsigned int& backupOffset)
{
    // Every copy ends inside the 512-byte eFuse: the key image's main copy runs from 340 to 340 +
    // 172 = 512, and its backup ends at 272; the mode word's copies end at 340 and 100.
    switch (type) {
    case EfuseType::smt:
        size = efuse::SMT_SIZE;
        mainOffset = efuse::SMT_MAIN;
        backupOffset = efuse::SMT_BACKUP;
        return true;
    case EfuseType::testmode:
        size = efuse::TESTMODE_SIZE;
        mainOffset = efuse::TESTMODE_MAIN;
        backupOffset = efuse::TESTMODE_BACKUP;
        return true;
    default:
        return false;
    }
}
}  // namespace

int cCmdOperateFamily::downloadEfuse(Connection* conn, const QString& path, EfuseType::type type,
                                     EfuseArea::type area)
{
    LOG(INFO) << "DownloadEfuse";
    if (conn == nullptr)
        return -1;
    const QFileInfo info(path);
    if (!info.exists()) {
        LOG(ERROR) << "download efuse not exsit";
        return -1;
    }
    if (info.suffix() != QLatin1String("bin")) {
        LOG(ERROR) << "the suffix of download efuse is wrong,it should be .bin";
        return -1;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG(ERROR) << "open download efuse failed";
        return RESULT_FAILED;
    }

    unsigned int size = 0;
    unsigned int mainOffset = 0;
    unsigned int backupOffset = 0;
    const bool known = imageGeometry(type, size, mainOffset, backupOffset);
    if (known)
        LOG(ERROR) << "download type is " << type;
    // A configuration image has no place in the eFuse; the size is known before
    // anything is read, so a wrong file is never read whole.
    if (!known || file.size() != static_cast<qint64>(size)) {
        LOG(ERROR) << "input efuse data size invalid!";
        return RESULT_FAILED;
    }
    std::vector<unsigned char> image(size, 0);
    if (file.read(reinterpret_cast<char*>(image.data()), size) != static_cast<qint64>(size)) {
        LOG(ERROR) << "read download efuse failed";
        return RESULT_FAILED;
    }
    file.close();

    // An area other than main, backup or both sets neither flag, so nothing is written and only
    // the main-area check below runs.
    const bool toMain = area == EfuseArea::main || area == EfuseArea::both;
    const bool toBackup = area == EfuseArea::backup || area == EfuseArea::both;
    efuseNameType name;
    name.type = type;
    // Only the main area is checked for earlier contents; a backup-only download writes without
    // this read.
    if (toMain && !checkEfuseWritable(conn, mainOffset, name)) {
        LOG(ERROR) << "Check Efuse Main Area Writable Failed!";
        return RESULT_FAILED;
    }
    unsigned int swCrc = 0;
    // For a key image this yields the CRC that verifyMain compares with the engine's result; for
    // the mode word swCrc keeps the CRC start value and the byte comparison ignores it.
    if (!checkEfuseDataValidity(image.data(), size, name, swCrc)) {
        LOG(ERROR) << "CheckEfuseDataValidity Failed!";
        return RESULT_FAILED;
    }

    // Main is written before backup, so a failed main write leaves the backup area untouched.
    if (toMain) {
        LOG(INFO) << "write main offset " << mainOffset;
        if (writeEfuse(conn, mainOffset, size, image.data()) != 0) {
            LOG(ERROR) << "Download Efuse Data Failed!";
            return RESULT_FAILED;
        }
    }
    if (toBackup) {
        LOG(INFO) << "write back offset " << backupOffset;
        if (writeEfuse(conn, backupOffset, size, image.data()) != 0) {
            LOG(ERROR) << "Download Efuse Backup Data Failed!";
            return RESULT_FAILED;
        }
    }
    return verifyMain(conn, type, image.data(), mainOffset, size, swCrc);
}

// Always the main area, whichever area was written.
int cCmdOperateFamily::verifyMain(Connection* conn, EfuseType::type type, const unsigned char* image,
                                  unsigned int mainOffset, unsigned int size, unsigned int swCrc)
{
    // A family without a CRC engine accepts a key image on its software CRC alone and reads
    // nothing back.
    if (type == EfuseType::smt) {
        if (!m_profile.hardwareCrc) {
            LOG(INFO) << "SWcrc32: " << swCrc;
            return 0;
        }
        unsigned int hwCrc = 0;
        // A failed engine run proves nothing, even when the image's CRC happens to be 0.
        const bool ran = checkWrittenCRCwithHW(conn, hwCrc);
        // The logged hwCrc stays 0 when the engine run failed before its result register was read.
        if (ran && hwCrc == swCrc)
            return 0;
        LOG(ERROR) << "CheckWrittenCRCwithHW Failed! SWcrc32: " << swCrc << " HWcrc32: " << hwCrc;
        return RESULT_FAILED;
    }
    LOG(INFO) << "enter compare";
    std::vector<unsigned char> back(size, 0);
    if (readEfuse(conn, mainOffset, size, back.data()) != 0) {
        LOG(ERROR) << "Read Efuse Failed!";
        return RESULT_FAILED;
    }
    if (std::memcmp(back.data(), image, size) != 0) {
        LOG(ERROR) << "Compare Failed!";
        return RESULT_FAILED;
    }
    return 0;
}
