/*
 * Passes eFuse read, write and download requests to m_efuseOperator, together with the connection,
 * and returns -1 with a log line when no operator has been set.
 */
#include "command.h"

#include "cmdoperatebase.h"

#include <glog/logging.h>

// The eFuse commands belong to the chip family's operator, made by setConnection.

namespace {
bool haveOperator(const cCmdOperateBase* oper)
{
    if (oper == nullptr)
        LOG(ERROR) << "oper null";
    return oper != nullptr;
}
}

int Command::readEfuse(unsigned long offset, unsigned long length, unsigned char* data)
{
    if (!haveOperator(m_efuseOperator))
        return -1;
    // The operator's return code is passed back unchanged.
    return m_efuseOperator->readEfuse(m_connection, offset, length, data);
}

int Command::writeEfuse(unsigned long offset, unsigned long length, unsigned char* data)
{
    if (!haveOperator(m_efuseOperator))
        return -1;
    return m_efuseOperator->writeEfuse(m_connection, offset, length, data);
}

int Command::downloadEfuse(const QString& path, EfuseType::type type, EfuseArea::type area)
{
    if (!haveOperator(m_efuseOperator))
        return -1;
    return m_efuseOperator->downloadEfuse(m_connection, path, type, area);
}
