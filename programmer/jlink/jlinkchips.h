// One class per chip family; everything that differs lives in the family's profile.
#ifndef TARVEX_JLINK_JLINKCHIPS_H
#define TARVEX_JLINK_JLINKCHIPS_H

#include "jlink/jlinkfamily.h"

// Each class only binds its profile by chip type. The dereference is sound because FAMILIES has an
// entry for each of these five types.
class cjLinkTarvex : public cjLinkFamily
{
public:
    cjLinkTarvex() : cjLinkFamily(*jlinkFamilyProfileOf(CHIP_TARVEX)) {}
    // The family-named DFU entry runs the shared dfuProcedure, the same as gotoDFU without its
    // opening log line.
    int tarvexDFUPrc() { return dfuProcedure(); }
};

class cjLinkKovu : public cjLinkFamily
{
public:
    cjLinkKovu() : cjLinkFamily(*jlinkFamilyProfileOf(CHIP_KOVU)) {}
    int kovuDFUPrc() { return dfuProcedure(); }
};

class cjLinkZenta : public cjLinkFamily
{
public:
    cjLinkZenta() : cjLinkFamily(*jlinkFamilyProfileOf(CHIP_ZENTA)) {}
    int zentaDFUPrc() { return dfuProcedure(); }
};

class cjLinkTarvexII : public cjLinkFamily
{
public:
    cjLinkTarvexII() : cjLinkFamily(*jlinkFamilyProfileOf(CHIP_TARVEX2)) {}
    int tarvexiiDFUPrc() { return dfuProcedure(); }
};

class cjLinkTarvexIIbt : public cjLinkFamily
{
public:
    // This class uses the profile that carries the larger mailbox frame and the entry-not-zero
    // vector check.
    cjLinkTarvexIIbt() : cjLinkFamily(*jlinkFamilyProfileOf(CHIP_TARVEX2BT)) {}
    int tarvexiiBTDFUPrc() { return dfuProcedure(); }
};

#endif
