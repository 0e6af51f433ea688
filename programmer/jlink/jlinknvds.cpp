// NVDS batches over the probe: the shared batch, with the data key loaded
// before every item.
#include "jlinkoperate.h"

#include "link/nvdsbatch.h"

#include <glog/logging.h>

namespace {
// Batch target over this link; a failed key load logs one ERROR line and returns false to the
// shared batch.
class ProbeNvds : public NvdsLinkTarget<cjLinkOperate>
{
public:
    using NvdsLinkTarget::NvdsLinkTarget;
    bool beforeNvdsItem() override
    {
        if (m_link.fetchDataKey())
            return true;
        LOG(ERROR) << "NVDS fetch_Data_key failed";
        return false;
    }
};
}  // namespace

int cjLinkOperate::jlinkNVDS(std::vector<NVDSInfo>& results, const std::vector<NVDSInfo>& items)
{
    // Returns -1 when the probe is not connected, before any log or batch step; otherwise the
    // batch's result comes back unchanged.
    if (!isConnected())
        return -1;
    LOG(INFO) << "jlink nvds";
    ProbeNvds target(*this);
    return runNvdsBatch(target, results, items);
}

int cjLinkOperate::nvdsConfig(unsigned int startAddr, unsigned short pageSize)
{
    // Each of the four NVDS commands passes this link to the shared command routine and returns
    // its result unchanged.
    return nvdsCmdConfig(this, startAddr, pageSize);
}

int cjLinkOperate::nvdsWrite(unsigned short tag, unsigned short len, unsigned char* data)
{
    return nvdsCmdWrite(this, tag, len, data);
}

int cjLinkOperate::nvdsRead(unsigned short tag, unsigned short& len, unsigned char* data)
{
    return nvdsCmdRead(this, tag, len, data);
}

int cjLinkOperate::nvdsErase(unsigned short tag)
{
    return nvdsCmdErase(this, tag);
}
