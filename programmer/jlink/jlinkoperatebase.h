// The probe link's interface: a Connection extended by the probe operations.
// Every operation here is a stub that fails; the generic class and the chip
// classes override what they support.
#ifndef TARVEX_JLINK_JLINKOPERATEBASE_H
#define TARVEX_JLINK_JLINKOPERATEBASE_H

#include "jlink/jlinkarm.h"
#include "link/connection.h"

#include "chipInfo/chipinfo.h"
#include "tarvex_types.h"

#include <QString>

#include <vector>

class cjLinkOperateBase : public Connection
{
public:
    cjLinkOperateBase() = default;
    ~cjLinkOperateBase() override = default;

    int sendReq(unsigned char* frame, unsigned int length) override;
    int receiveRsp(unsigned char* frame, unsigned int* length) override;
    int receiveRsp4ExFlash(unsigned char* frame, unsigned int* length) override;

    // The flag is passed along by every caller and read by no implementation.
    virtual int connect(int speed, unsigned int& serialNumber, bool flag);
    virtual int readChipVersion(chipType& type);
    virtual int getEmulators(std::vector<JLINKARM_EMU_CONNECT_INFO>& list, unsigned int max);
    virtual int SelectByUSBSN(unsigned int serialNumber);
    virtual int disconnect();
    virtual bool isConnected();
    virtual int gotoDFU();
    virtual int downloadBinToRam(const QString& path, unsigned int address, bool start);
    virtual int verifybin(const QString& path, unsigned int address);
    virtual int jlinkDownloadEfuse(const QString& path, EfuseType::type type, EfuseArea::type area);
    virtual int readEfuse(unsigned long offset, unsigned long length, unsigned char* data);
    virtual int writeEfuse(unsigned long offset, unsigned long length, unsigned char* data);
    virtual int jlinkNVDS(std::vector<NVDSInfo>& results, const std::vector<NVDSInfo>& items);
    virtual int resetNoHalt();
};

#endif
