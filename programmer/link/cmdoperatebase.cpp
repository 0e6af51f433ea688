/*
 * The base eFuse operator fails every eFuse operation with -1. Its register helpers forward to
 * readRegister and writeRegister over the connection the caller passes in. createEfuseOperator
 * chooses the family's operator by product type.
 */
#include "cmdoperatebase.h"

#include "efuseoperators.h"
#include "registers.h"

#include "chipInfo/chipinfo.h"

int cCmdOperateBase::readEfuse(Connection*, unsigned long, unsigned long, unsigned char*)
{
    return -1;
}

int cCmdOperateBase::writeEfuse(Connection*, unsigned long, unsigned long, unsigned char*)
{
    return -1;
}

int cCmdOperateBase::downloadEfuse(Connection*, const QString&, EfuseType::type, EfuseArea::type)
{
    return -1;
}

int cCmdOperateBase::getRegisterValue(Connection* conn, unsigned int address, unsigned int* value)
{
    return readRegister(conn, address, value);
}

int cCmdOperateBase::setRegisterValue(Connection* conn, unsigned int address, unsigned int value)
{
    return writeRegister(conn, address, value);
}

cCmdOperateBase* createEfuseOperator(unsigned int productType)
{
    const efuse::FamilyProfile* family = efuse::findFamilyProfile(productType);
    // Null when findFamilyProfile knows no family for the type. Otherwise the profile's create
    // builds an operator that the caller owns; Command deletes it.
    return family ? family->create() : nullptr;
}
