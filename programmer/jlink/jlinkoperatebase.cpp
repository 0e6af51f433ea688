/*
 * Fallback implementations of the probe interface: each operation here fails with -1 and
 * isConnected reports false, so a subclass that leaves an operation alone reports failure instead
 * of acting. cjLinkOperate overrides the probe primitives, and the chip classes override the rest
 * of what they support.
 */
#include "jlinkoperatebase.h"

// The Connection framing calls fail too, so command frames cannot go over a link whose class has
// no mailbox.
int cjLinkOperateBase::sendReq(unsigned char*, unsigned int) { return -1; }
int cjLinkOperateBase::receiveRsp(unsigned char*, unsigned int*) { return -1; }
int cjLinkOperateBase::receiveRsp4ExFlash(unsigned char*, unsigned int*) { return -1; }
int cjLinkOperateBase::connect(int, unsigned int&, bool) { return -1; }
int cjLinkOperateBase::readChipVersion(chipType&) { return -1; }
int cjLinkOperateBase::getEmulators(std::vector<JLINKARM_EMU_CONNECT_INFO>&, unsigned int) { return -1; }
int cjLinkOperateBase::SelectByUSBSN(unsigned int) { return -1; }
int cjLinkOperateBase::disconnect() { return -1; }
// Being a bool, this answers false rather than -1.
bool cjLinkOperateBase::isConnected() { return false; }
int cjLinkOperateBase::gotoDFU() { return -1; }
int cjLinkOperateBase::downloadBinToRam(const QString&, unsigned int, bool) { return -1; }
int cjLinkOperateBase::verifybin(const QString&, unsigned int) { return -1; }
int cjLinkOperateBase::jlinkDownloadEfuse(const QString&, EfuseType::type, EfuseArea::type) { return -1; }
int cjLinkOperateBase::readEfuse(unsigned long, unsigned long, unsigned char*) { return -1; }
int cjLinkOperateBase::writeEfuse(unsigned long, unsigned long, unsigned char*) { return -1; }
int cjLinkOperateBase::jlinkNVDS(std::vector<NVDSInfo>&, const std::vector<NVDSInfo>&) { return -1; }
int cjLinkOperateBase::resetNoHalt() { return -1; }
