// RAM images through the probe: stop the core, download, read back, and start
// the image from its vector table on request.
#include "jlinkfamily.h"

#include "fileoperate/filefactory.h"
#include "fileoperate/fileoperatebase.h"
#include "link/sleeper.h"

#include <QFile>
#include <QFileInfo>

#include <glog/logging.h>

#include <cstring>
#include <vector>

int cjLinkOperate::verifybin(const QString& path, unsigned int address)
{
    LOG(INFO) << "start verify";
    const QByteArray utf8 = path.toUtf8();
    fileOperateBase files;
    if (!files.checkFileExist(std::string(utf8.constData(), static_cast<size_t>(utf8.size())), "bin")) {
        LOG(ERROR) << "not bin file" << utf8.constData();
        return -1;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG(ERROR) << "open bin file fail " << utf8.constData();
        return -1;
    }
    const qint64 expected = file.size();
    const QByteArray content = file.readAll();
    file.close();
    // A short read would compare only part of the image.
    if (content.size() != expected) {
        LOG(ERROR) << "open bin file fail " << utf8.constData();
        return -1;
    }
    const unsigned int size = static_cast<unsigned int>(content.size());
    std::vector<unsigned char> back(size);
    if (size == 0 || readMemory(address, size, back.data()) != 0) {
        LOG(ERROR) << "read  error";
        return -1;
    }
    const int result = std::memcmp(back.data(), content.constData(), size) == 0 ? 0 : -1;
    LOG(INFO) << "finish verify " << result;
    return result;
}

int cjLinkFamily::downloadBinToRam(const QString& path, unsigned int address, bool start)
{
    using namespace jlinkDfu;
    const jlinkFamilyProfile::RamLoad& ram = m_profile.ram;
    LOG(INFO) << "download ram bin" << path.toUtf8().constData();
    // Before anything reaches the chip: an image that runs past the end of its
    // RAM window would be written into whatever lies beyond.
    const qint64 size = QFileInfo(path).size();
    if (!vzfilefactory::ramHolds(address, static_cast<uint64_t>(size))) {
        LOG(ERROR) << "ram image out of ram window: 0x" << jlinkHex(address) << " size " << size;
        return -1;
    }

    // Stop the core; the results are not examined (a closed probe shows further on).
    if (ram.breakpointStop) {
        breakpointStop(true, false);
    } else {
        reset();
        resume();
        sleepMs(ram.stopMs);
        halt();
    }
    if (ram.interruptSetup)
        interruptSetUp();
    if (ram.kovuGuard)
        kovuGuard();
    if (ram.chipCheck && chipCheck() != 0)
        return -1;

    const QByteArray localPath = path.toLocal8Bit();
    if (downloadFile(localPath.constData(), address) != 0) {
        LOG(ERROR) << ram.downloadFailText << jlinkHex(address);
        return -1;
    }
    if (verifybin(path, address) != 0) {
        LOG(ERROR) << "verify fail" << jlinkHex(address);
        return -1;
    }

    if (start) {
        LOG(INFO) << "set start ";
        writeMemoryU32(VTOR, address);
        unsigned int entry = 0;
        unsigned int stack = 0;
        readMemoryU32(address + 4, 1, &entry);
        readMemoryU32(address, 1, &stack);
        LOG(INFO) << "pc:0x" << jlinkHex(entry);
        if (ram.clearReadyWord)
            writeMemoryU32(m_profile.readyWord, 0);
        LOG(INFO) << "msp:0x" << jlinkHex(stack);
        if (ram.evenEntry)
            entry &= ~1u;
        // The stop left the DFU breakpoint armed; the image must not halt on it.
        if (ram.breakpointStop)
            JLINKARM_ClrBP(BREAKPOINT_INDEX);
        if (resume(static_cast<int>(entry), static_cast<int>(stack)) != 0) {
            LOG(ERROR) << "Resume Failed!";
            return -1;
        }
    }
    LOG(INFO) << "load to ram finish";
    return 0;
}
