#ifndef TARVEX_LINK_NVDSBATCH_H
#define TARVEX_LINK_NVDSBATCH_H

// NVDS batches, whatever link carries them: the item loop, the hex text of
// item values and the four NVDS commands (0x28). A link supplies the four
// commands through NvdsTarget (usually by forwarding to the nvdsCmd* senders
// on its own Connection) and may run a step before every item.

#include "tarvex_types.h"

#include <string>
#include <vector>

class Connection;

namespace nvds {
// Data area of one item: the most a write sends and a read may return.
constexpr unsigned int DATA_AREA = 1024;
// Longest value text that fits the data area.
constexpr unsigned int MAX_HEX_DIGITS = 2 * DATA_AREA;
// tagID of a configuration item that failed.
constexpr int FAILED_CONFIG_TAG = 65535;

enum Operation : int { OP_WRITE = 0, OP_READ = 1, OP_ERASE = 2, OP_CONFIG = 3 };

// Bytes as upper-case hex digits, two per byte, no separators.
std::string toHexText(const unsigned char* data, unsigned int len);
}

class NvdsTarget
{
public:
    virtual ~NvdsTarget() = default;
    virtual int nvdsConfig(unsigned int startAddr, unsigned short pageSize) = 0;
    virtual int nvdsWrite(unsigned short tag, unsigned short len, unsigned char* data) = 0;
    // data has room for nvds::DATA_AREA bytes; len receives the reply's length.
    virtual int nvdsRead(unsigned short tag, unsigned short& len, unsigned char* data) = 0;
    virtual int nvdsErase(unsigned short tag) = 0;
    // Runs before every item; false stops the batch (-1, the item not appended).
    virtual bool beforeNvdsItem() { return true; }
};

// The four commands of a link object that has them as its own (possibly
// overridden) methods; a link adds its per-item step in a subclass.
template <class Link>
class NvdsLinkTarget : public NvdsTarget
{
public:
    explicit NvdsLinkTarget(Link& link) : m_link(link) {}
    int nvdsConfig(unsigned int startAddr, unsigned short pageSize) override
    {
        return m_link.nvdsConfig(startAddr, pageSize);
    }
    int nvdsWrite(unsigned short tag, unsigned short len, unsigned char* data) override
    {
        return m_link.nvdsWrite(tag, len, data);
    }
    int nvdsRead(unsigned short tag, unsigned short& len, unsigned char* data) override
    {
        return m_link.nvdsRead(tag, len, data);
    }
    int nvdsErase(unsigned short tag) override { return m_link.nvdsErase(tag); }

protected:
    Link& m_link;
};

// Runs the items in order and appends one result per item run. -1 when a
// configuration item failed (it is appended with tagID 65535, nothing after
// it runs) or beforeNvdsItem refused; else 0. Write items whose size or value
// text does not fit the data area come back with status false, nothing sent.
int runNvdsBatch(NvdsTarget& target, std::vector<NVDSInfo>& results, const std::vector<NVDSInfo>& items);

// The single NVDS commands over a link, with their log lines.
int nvdsCmdConfig(Connection* conn, unsigned int startAddr, unsigned short pageSize);
int nvdsCmdWrite(Connection* conn, unsigned short tag, unsigned short len, const unsigned char* data);
int nvdsCmdRead(Connection* conn, unsigned short tag, unsigned short& len, unsigned char* data);
int nvdsCmdErase(Connection* conn, unsigned short tag);

#endif
