#ifndef TARVEX_LINK_CMDOPERATEBASE_H
#define TARVEX_LINK_CMDOPERATEBASE_H

#include "tarvex_types.h"

#include <QString>

class Connection;

// The kind of eFuse image a check is about.
struct efuseNameType {
    EfuseType::type type = EfuseType::smt;
};

// Per-chip eFuse operator. The base fails every eFuse operation; chip classes
// override what their family supports.
class cCmdOperateBase
{
public:
    cCmdOperateBase() = default;
    virtual ~cCmdOperateBase() = default;

    virtual int readEfuse(Connection* conn, unsigned long offset, unsigned long length, unsigned char* data);
    virtual int writeEfuse(Connection* conn, unsigned long offset, unsigned long length, unsigned char* data);
    virtual int downloadEfuse(Connection* conn, const QString& path, EfuseType::type type, EfuseArea::type area);

    int getRegisterValue(Connection* conn, unsigned int address, unsigned int* value);
    int setRegisterValue(Connection* conn, unsigned int address, unsigned int value);
};

// The operator for a product type, or null for a type without a chip family.
cCmdOperateBase* createEfuseOperator(unsigned int productType);

#endif
