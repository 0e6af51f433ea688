#include "cmdoperatebase.h"

#include "registers.h"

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

cCmdOperateBase* createEfuseOperator(unsigned int)
{
    // The chip families' operators join here with the eFuse classes.
    return nullptr;
}
