#ifndef TARVEX_LINK_EFUSEOPERATORS_H
#define TARVEX_LINK_EFUSEOPERATORS_H

#include "cmdoperatebase.h"
#include "efuseprofile.h"

// The eFuse read of command 0x29 over any link: 0, -1 (link failure or a reply
// that does not echo offset and length), -2 (length not a multiple of 4, null
// data, offset beyond 16 bits, reply larger than the link's buffer; nothing sent).
int efuseReadCommand(Connection* conn, unsigned long offset, unsigned long length, unsigned char* data);

// The eFuse operator of every chip family, driven by the family's profile. The
// read-clock and hardware-CRC steps are protected here and made public only by
// the families that have them.
class cCmdOperateFamily : public cCmdOperateBase
{
public:
    explicit cCmdOperateFamily(const efuse::FamilyProfile& profile) : m_profile(profile) {}

    int readEfuse(Connection* conn, unsigned long offset, unsigned long length, unsigned char* data) override;
    int writeEfuse(Connection* conn, unsigned long offset, unsigned long length, unsigned char* data) override;
    int downloadEfuse(Connection* conn, const QString& path, EfuseType::type type, EfuseArea::type area) override;

    bool checkEfuseWritable(Connection* conn, unsigned int offset, const efuseNameType& name);
    bool checkEfuseDataValidity(unsigned char* data, unsigned int size, const efuseNameType& name, unsigned int& crc);

protected:
    int openEfuseReadClock(Connection* conn);
    int closeEfuseReadClock(Connection* conn);
    bool checkWrittenCRCwithHW(Connection* conn, unsigned int& crc);

private:
    int verifyMain(Connection* conn, EfuseType::type type, const unsigned char* image, unsigned int mainOffset,
                   unsigned int size, unsigned int swCrc);

    const efuse::FamilyProfile& m_profile;
    unsigned int m_saved[efuse::MAX_SAVED] = {};
};

// A family with an eFuse read clock and a CRC engine.
class cCmdOperateClocked : public cCmdOperateFamily
{
public:
    using cCmdOperateFamily::cCmdOperateFamily;
    using cCmdOperateFamily::openEfuseReadClock;
    using cCmdOperateFamily::closeEfuseReadClock;
    using cCmdOperateFamily::checkWrittenCRCwithHW;
};

class cCmdOperateTarvex : public cCmdOperateClocked
{
public:
    cCmdOperateTarvex();
};

class cCmdOperateKovu : public cCmdOperateClocked
{
public:
    cCmdOperateKovu();
};

// No read clock to switch and no CRC engine: a key image is not verified.
class cCmdOperateZenta : public cCmdOperateFamily
{
public:
    cCmdOperateZenta();
};

class cCmdOperateTarvexII : public cCmdOperateClocked
{
public:
    cCmdOperateTarvexII();
};

// The main chip is a TarvexII; the Bluetooth core beside it has no eFuse of its own.
class cCmdOperateTarvexIIbt : public cCmdOperateClocked
{
public:
    cCmdOperateTarvexIIbt();
};

#endif
