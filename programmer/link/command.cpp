/*
 * Command's basic operations are the eFuse operator bound to its link, the info query, reset,
 * register access, a flash speed change, and setting the NVDS window. The window is kept in
 * chipInfo globals rather than in the object. Operations with a frame check for a missing
 * connection first; the register helpers hand m_connection over as it is.
 */
#include "command.h"

#include "cmdoperatebase.h"
#include "connection.h"
#include "registers.h"

#include "chipInfo/chipinfo.h"

#include <glog/logging.h>

namespace {
constexpr unsigned int REG_FLASH_SPEED = 0xA000C504;
constexpr unsigned int FLASH_SPEED_CLEAR = 0x00140000;   // bits 18 and 20
constexpr unsigned int FLASH_SPEED_SET = 0x00080000;     // bit 19
constexpr unsigned int INFO_REPLY_SIZE = 17;
}

Command::Command() = default;

Command::~Command()
{
    // Command owns the operator, so it is freed here and whenever setConnection replaces it.
    delete m_efuseOperator;
}

void Command::setConnection(Connection* conn)
{
    m_connection = conn;
    // The previous operator is discarded. The new one depends on chipInfo::m_productType as it
    // stands at this call, so the product type must be set first, and a later change of type takes
    // effect only after another setConnection.
    delete m_efuseOperator;
    m_efuseOperator = createEfuseOperator(static_cast<unsigned int>(chipInfo::m_productType));
}

int Command::getInfo(ChipInfo&)
{
    if (m_connection == nullptr)
        return -1;
    LOG(INFO) << "getInfo";
    // The probe counts the status alone; the loader's 16 bytes after it are not read,
    // so a reply that carries only the status is whole.
    unsigned char reply[INFO_REPLY_SIZE] = {0};
    if (m_connection->operation(CMD_GET_INFO, nullptr, 0, reply, sizeof(reply), STATUS_ONLY) != 0) {
        LOG(ERROR) << "getInfo failed!";
        return -1;
    }
    return 0;
}

int Command::reset()
{
    if (m_connection == nullptr) {
        LOG(ERROR) << "no connect info, reset failed!";
        return -1;
    }
    LOG(INFO) << "reset chip";
    if (m_connection->operation(CMD_RESET, nullptr, 0, nullptr, 0) != 0) {
        LOG(ERROR) << "reset chip failed!";
        return -1;
    }
    return 0;
}

int Command::getRegisterValue(unsigned int address, unsigned int* value)
{
    // Unlike getInfo and reset, there is no null check here; m_connection goes to readRegister
    // unchecked.
    return readRegister(m_connection, address, value);
}

int Command::setRegisterValue(unsigned int address, unsigned int value)
{
    return writeRegister(m_connection, address, value);
}

int Command::modifyFlashSpeed()
{
    unsigned int value = 0;
    int ret = getRegisterValue(REG_FLASH_SPEED, &value);
    if (ret != 0) {
        LOG(ERROR) << "getRegisterValue failed.";
        return ret;
    }
    // Clears bits 18 and 20, sets bit 19 and keeps the rest. For example, 0x001C0000 becomes
    // 0x00080000, and 0x00000003 becomes 0x00080003.
    value = (value & ~FLASH_SPEED_CLEAR) | FLASH_SPEED_SET;
    ret = setRegisterValue(REG_FLASH_SPEED, value);
    if (ret != 0) {
        LOG(ERROR) << "setRegisterValue failed.";
        return ret;
    }
    return 0;
}

void Command::setNVDSStartAddr(unsigned int start)
{
    chipInfo::NVDS_START_ADDR = start;
    // The end is inclusive. For example, start 0x1000 with 2 sectors of 0x1000 and no tail gives
    // 0x1000 + 0x2000 + 0 - 1 = 0x2FFF.
    chipInfo::NVDS_END_ADDR = start + chipInfo::NVDS_SECTOR_NUM * chipInfo::NVDS_SECTOR_SIZE + chipInfo::NVDS_TAIL_RESERVED - 1;
}

void Command::setNVDSSectors(unsigned int sectors)
{
    chipInfo::NVDS_SECTOR_NUM = sectors;
    // The end is recomputed from the stored start, so the two setters may be called in either
    // order and the end stays consistent.
    chipInfo::NVDS_END_ADDR =
        chipInfo::NVDS_START_ADDR + sectors * chipInfo::NVDS_SECTOR_SIZE + chipInfo::NVDS_TAIL_RESERVED - 1;
}
