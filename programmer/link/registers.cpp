/*
 * Builds the register read and write requests (a sub-command byte, then little-endian fields) and
 * sends them as CMD_REGISTER through Connection::operation.
 */
#include "registers.h"

#include "connection.h"
#include "common/lebytes.h"

#include <glog/logging.h>

namespace {
constexpr unsigned char SUB_WRITE = 0x00;
constexpr unsigned char SUB_READ = 0x01;
}

int readRegister(Connection* conn, unsigned int address, unsigned int* value)
{
    if (conn == nullptr || value == nullptr)
        return -1;
    LOG(INFO) << "getRegisterValue";
    // Read request of 5 bytes: sub-command 1 and the u32 address; the value is taken from reply
    // bytes 1 to 4.
    unsigned char request[5] = {SUB_READ};
    le::put32(request + 1, address);
    unsigned char reply[5] = {0};
    if (conn->operation(CMD_REGISTER, request, sizeof(request), reply, sizeof(reply)) != 0) {
        LOG(ERROR) << "getRegisterValue Failed!";
        return -1;
    }
    *value = le::get32(reply + 1);
    return 0;
}

int writeRegister(Connection* conn, unsigned int address, unsigned int value)
{
    if (conn == nullptr)
        return -1;
    LOG(INFO) << "setRegisterValue";
    // Write request of 9 bytes: sub-command 0, u32 address, u32 value; the reply holds one byte.
    unsigned char request[9] = {SUB_WRITE};
    le::put32(request + 1, address);
    le::put32(request + 5, value);
    unsigned char reply[1] = {0};
    if (conn->operation(CMD_REGISTER, request, sizeof(request), reply, sizeof(reply)) != 0) {
        LOG(ERROR) << "setRegisterValue Failed!";
        return -1;
    }
    return 0;
}
