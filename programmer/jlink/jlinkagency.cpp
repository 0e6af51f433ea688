/*
 * Front ends talk to the probe through one chip object, which cjLinkAgency owns and rebuilds
 * whenever updateAgency runs. The object's kind comes from chipInfo's product type: a family with
 * a profile gets that family's class, any other type gets the generic cjLinkOperate, and a product
 * line other than "BLE" gets none. Every forwarder first asks missing() whether an object exists,
 * then passes its arguments through and returns the chip object's result unchanged. With no
 * object, int forwarders return -1 and isConnected returns false.
 */
#include "jlinkagency.h"

#include "jlink/jlinkfamily.h"

#include <glog/logging.h>

namespace {
// Forwarders without a chip object fail instead of following a null pointer.
bool missing(const cjLinkOperateBase* chip, const char* operation)
{
    // Returns true only when there is no chip object, and logs the name of the operation that
    // could not run.
    if (chip)
        return false;
    LOG(ERROR) << "JLINK NULL, " << operation << " failed ";
    return true;
}
}  // namespace

// The chip object is chosen as soon as the agency exists, so the forwarders can be used straight
// after construction.
cjLinkAgency::cjLinkAgency(std::string productLine) : m_productLine(std::move(productLine))
{
    updateAgency(static_cast<chipType>(chipInfo::m_productType));
}

cjLinkAgency::~cjLinkAgency()
{
    // The agency is the only owner of the chip object; deleting it also closes the probe, as the
    // family destructor shows.
    delete m_chip;
}

void cjLinkAgency::updateAgency(chipType type)
{
    LOG(INFO) << "update Agency,product type: " << type;
    // The old object is destroyed before any check, so a non-"BLE" line leaves m_chip null and
    // every forwarder fails.
    delete m_chip;
    m_chip = nullptr;
    if (m_productLine != "BLE") {
        LOG(ERROR) << "Agency null";
        return;
    }
    // The profile is looked up from chipInfo::m_productType; a type that has no profile returns
    // nullptr here.
    const jlinkFamilyProfile* family = jlinkFamilyProfileOf(static_cast<chipType>(chipInfo::m_productType));
    if (family == nullptr) {
        // The generic class still gives the forwarders an object, so an unknown type does not make
        // calls fail.
        m_chip = new cjLinkOperate;
        LOG(INFO) << "base operate Agency";
        return;
    }
    // The profile's create function is make<Chip>, which builds the family's class with new.
    m_chip = family->create();
    LOG(INFO) << "update Agency:" << type;
}

int cjLinkAgency::sendReq(unsigned char* frame, unsigned int length)
{
    // sendReq, like every forwarder below, returns -1 without touching the frame when there is no
    // object.
    return missing(m_chip, "sendReq") ? -1 : m_chip->sendReq(frame, length);
}

int cjLinkAgency::receiveRsp(unsigned char* frame, unsigned int* length)
{
    return missing(m_chip, "receiveRsp") ? -1 : m_chip->receiveRsp(frame, length);
}

int cjLinkAgency::receiveRsp4ExFlash(unsigned char* frame, unsigned int* length)
{
    return missing(m_chip, "receiveRsp4ExFlash") ? -1 : m_chip->receiveRsp4ExFlash(frame, length);
}

int cjLinkAgency::getEmulators(std::vector<JLINKARM_EMU_CONNECT_INFO>& list, unsigned int max)
{
    return missing(m_chip, "getEmulators") ? -1 : m_chip->getEmulators(list, max);
}

int cjLinkAgency::connect(int speed, unsigned int& serialNumber, bool flag)
{
    if (missing(m_chip, "connect"))
        return -1;
    // The serial number is logged as the caller passed it, before the chip object uses it.
    LOG(INFO) << "Serial No:" << serialNumber;
    return m_chip->connect(speed, serialNumber, flag);
}

int cjLinkAgency::resetPinWakeUpChip(unsigned int& serialNumber, bool close)
{
    // This check is its own rather than missing(), so that the log line carries the serial number.
    if (!m_chip) {
        LOG(ERROR) << "JLINK NULL, reset failed,sn:" << serialNumber;
        return -1;
    }
    // Only the generic class and its chip classes have a reset pin.
    auto* probe = dynamic_cast<cjLinkOperate*>(m_chip);
    // A chip object that is not a cjLinkOperate yields -1 and logs nothing.
    return probe ? probe->resetPinWakeUpChip(serialNumber, close) : -1;
}

int cjLinkAgency::disconnect()
{
    return missing(m_chip, "disconnect") ? -1 : m_chip->disconnect();
}

int cjLinkAgency::resetNoHalt()
{
    return missing(m_chip, "resetNoHalt") ? -1 : m_chip->resetNoHalt();
}

bool cjLinkAgency::isConnected()
{
    // With no object this reports false, which callers cannot tell apart from a probe that has
    // lost its target.
    return missing(m_chip, "isConnected") ? false : m_chip->isConnected();
}

int cjLinkAgency::readChipVersion(chipType& type)
{
    return missing(m_chip, "readChipVersion") ? -1 : m_chip->readChipVersion(type);
}

int cjLinkAgency::gotoDFU()
{
    return missing(m_chip, "gotoDFU") ? -1 : m_chip->gotoDFU();
}

int cjLinkAgency::downloadBinToRam(const QString& path, unsigned int address, bool start)
{
    return missing(m_chip, "downloadBinToRam") ? -1 : m_chip->downloadBinToRam(path, address, start);
}

int cjLinkAgency::jlinkDownloadEfuse(const QString& path, EfuseType::type type, EfuseArea::type area)
{
    return missing(m_chip, "jlinkDownloadEfuse") ? -1 : m_chip->jlinkDownloadEfuse(path, type, area);
}

int cjLinkAgency::readEfuse(unsigned long offset, unsigned long length, unsigned char* data)
{
    return missing(m_chip, "readEfuse") ? -1 : m_chip->readEfuse(offset, length, data);
}

int cjLinkAgency::writeEfuse(unsigned long offset, unsigned long length, unsigned char* data)
{
    return missing(m_chip, "writeEfuse") ? -1 : m_chip->writeEfuse(offset, length, data);
}

int cjLinkAgency::jlinkNVDS(std::vector<NVDSInfo>& results, const std::vector<NVDSInfo>& items)
{
    return missing(m_chip, "jlinkNVDS") ? -1 : m_chip->jlinkNVDS(results, items);
}
