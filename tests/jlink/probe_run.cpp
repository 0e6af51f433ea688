// One run of a probe session, as a program run by the tests: the stand-in
// reads its scenario from the environment, so two runs must see one chip.
//   probe_run <product type> <flash start> <flash KB> download <file>
//   probe_run <product type> <flash start> <flash KB> count
// Exit status: the command's result (count: the number of images in the table).
#include "jlink/jlinkagency.h"
#include "link/command.h"

#include "chipInfo/chipinfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 5)
        return 100;
    chipInfo::m_productType = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0));
    chipInfo::setFlashInfo(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)),
                           static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)));
    cjLinkAgency agency("BLE");
    unsigned int sn = 0;
    if (agency.connect(4000, sn, false) != 0 || agency.gotoDFU() != 0)
        return 101;
    Command cmd;
    cmd.setConnection(&agency);
    int result = 102;
    if (std::strcmp(argv[4], "download") == 0 && argc == 6) {
        result = cmd.downloadFirmware(QString::fromLocal8Bit(argv[5])) == 0 ? 0 : 103;
    } else if (std::strcmp(argv[4], "count") == 0) {
        ChipImage table;
        result = cmd.getImgInfo(table) == 0 ? static_cast<int>(table.images.size()) : 104;
    }
    cmd.setConnection(nullptr);
    agency.disconnect();
    return result;
}
