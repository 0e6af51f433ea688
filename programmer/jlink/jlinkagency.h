// The facade the front ends hold: a Connection that owns the object of the
// current chip family and forwards frames and probe operations to it.
#ifndef TARVEX_JLINK_JLINKAGENCY_H
#define TARVEX_JLINK_JLINKAGENCY_H

#include "jlink/jlinkoperatebase.h"

#include <string>

class cjLinkAgency : public Connection
{
public:
    explicit cjLinkAgency(std::string productLine);
    ~cjLinkAgency() override;
    cjLinkAgency(const cjLinkAgency&) = delete;
    cjLinkAgency& operator=(const cjLinkAgency&) = delete;

    int sendReq(unsigned char* frame, unsigned int length) override;
    int receiveRsp(unsigned char* frame, unsigned int* length) override;
    int receiveRsp4ExFlash(unsigned char* frame, unsigned int* length) override;

    // Replaces the chip object by the one of chipInfo's current product type
    // (type is only logged); destroying a chip object closes the probe.
    void updateAgency(chipType type);

    int getEmulators(std::vector<JLINKARM_EMU_CONNECT_INFO>& list, unsigned int max);
    int connect(int speed, unsigned int& serialNumber, bool flag);
    int resetPinWakeUpChip(unsigned int& serialNumber, bool close);
    int disconnect();
    int resetNoHalt();
    bool isConnected();
    int readChipVersion(chipType& type);
    int gotoDFU();
    int downloadBinToRam(const QString& path, unsigned int address, bool start);
    int jlinkDownloadEfuse(const QString& path, EfuseType::type type, EfuseArea::type area);
    int readEfuse(unsigned long offset, unsigned long length, unsigned char* data);
    int writeEfuse(unsigned long offset, unsigned long length, unsigned char* data);
    int jlinkNVDS(std::vector<NVDSInfo>& results, const std::vector<NVDSInfo>& items);

    // The chip object (null only for a product line other than "BLE").
    cjLinkOperateBase* chipObject() const { return m_chip; }

private:
    cjLinkOperateBase* m_chip = nullptr;
    std::string m_productLine;
};

#endif
