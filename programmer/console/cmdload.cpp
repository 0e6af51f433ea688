// Commands load and device.
#include "cmdlineserver.h"

#include <QDir>
#include <QFileInfo>

#include <limits.h>
#include <unistd.h>

#include <glog/logging.h>

#include "console/cmdshared.h"
#include "jlink/jlinkoperate.h"
#include "link/sleeper.h"

namespace {

const char* const LOAD_SYNTAX = "load <firmware file path> <erase type> <run immediately:y | n> <S/N(optional)>";
const char* const DEVICE_SYNTAX = "device <display count(optional)>";
const char* const DEVICE_RULE = "---------------------------------------------------------------";
// Flash size in KB, used when the chip's flash id is not in the table.
const unsigned int DEFAULT_FLASH_SIZE_KB = 1024;
// Pause after firmware conversion, before any flash work starts.
const unsigned int CONVERT_SETTLE_MS = 1000;
// Gap between deleting successive firmware table entries.
const unsigned int TABLE_DELETE_GAP_MS = 100;
// Pause after a chip erase before the download starts.
const unsigned int CHIP_ERASE_SETTLE_MS = 300;
const unsigned int ONE_SECOND_MS = 1000;

// The erase word must be exactly one of these three lowercase words.
bool isEraseType(const QString& s) {
  return s == QLatin1String("none") || s == QLatin1String("sector") || s == QLatin1String("chip");
}

bool isYesNo(const QString& s) { return s == QLatin1String("y") || s == QLatin1String("n"); }

// Counts down to 0 inclusive with a second per step, so countDown(n) waits n+1 seconds; a negative
// start waits nothing.
void countDown(int from) {
  for (int n = from; n >= 0; --n) {
    std::cout << "erase wait " << n << "(s)." << std::endl;
    sleepMs(ONE_SECOND_MS);
  }
}

}  // namespace

namespace console {

// The table is looked up under the process's working folder, not beside the executable.
bool readFlashTable(QMap<std::string, exflashInfo>& map) {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) {
    LOG(ERROR) << "get dfu path failed";
    return false;
  }
  const QString path = QDir::toNativeSeparators(QFile::decodeName(cwd) + QStringLiteral("/config/flash_id.json"));
  LOG(INFO) << "config path: " << local(path);
  vzConfigFileOperate config;
  // The reader's outcome is not checked. A missing or unreadable file still returns true, possibly
  // with an empty map, and the default size is then used.
  config.getExFlashInfo(map, path);
  return true;
}

}  // namespace console

// Arguments: path, erase type, y/n run flag and an optional serial number. A short first
// connection reads the chip version, so flash base and product type come from the chip, not from
// arguments. It then reconnects into DFU, sizes the flash from its id, converts the firmware and
// writes it to flash or RAM.
int CmdLineServer::doCmdLoad(QStringList& args) {
  unsigned int serialNo = 0;
  if ((args.size() != 4 && args.size() != 5) || !isEraseType(args.at(2)) || !isYesNo(args.at(3)) ||
      (args.size() == 5 && getSerialNo(args.at(4), serialNo) != 0)) {
    return console::syntaxError(LOAD_SYNTAX, "load");
  }
  LOG(INFO) << "start get chip info, sn:" << serialNo;
  if (m_jlink.connect(console::PROBE_SPEED_KHZ, serialNo, false) != 0) {
    console::line("connect device failed.");
    return console::fail("load");
  }
  chipType type = CHIP_NONE;
  if (m_jlink.readChipVersion(type) != 0) {
    console::line("read chip version failed.");
    return console::fail("load");
  }
  // The short link is closed, since connect() below opens a new one and also enters DFU.
  m_jlink.disconnect();
  LOG(INFO) << "finish get chip info";

  const unsigned int flashBase = getFlashStartAddress(type);
  // The type read from the chip is turned back into text so it passes the same checks as a typed
  // one; a version at or above CHIP_NONE fails here.
  const QString typeText = QString::number(static_cast<unsigned int>(type));
  if (updateNVDStailReservedFromProductType(typeText) != 0) return console::fail("load");
  if (updateJlinkAgentFromProductType(typeText) != 0) {
    console::line("update agent failed.");
    return console::fail("load");
  }
  if (connect(serialNo, false) != 0) {
    LOG(ERROR) << "error connect";
    return console::fail("load");
  }

  std::string flashId;
  unsigned int idSize = DEFAULT_FLASH_SIZE_KB;
  if (m_command.getFlashId(flashId, idSize, FlashType::internal) != 0) {
    LOG(INFO) << "get flash id failed!";
    return console::fail("load");
  }
  LOG(INFO) << "flash " << flashId;
  QMap<std::string, exflashInfo> table;
  if (!console::readFlashTable(table)) return -1;
  unsigned int flashSize = DEFAULT_FLASH_SIZE_KB;
  // The entry is kept because the chip erase below also reads its erase time from it.
  const auto entry = table.constFind(flashId);
  if (entry != table.constEnd()) {
    flashSize = entry->size;
    LOG(INFO) << "exflash flash:" << flashId;
    LOG(INFO) << "exflash size:" << flashSize;
    console::line("find config ");
  }
  chipInfo::setFlashInfo(flashBase, flashSize);

  const QString firmware = args.at(1);
  if (!QFileInfo::exists(firmware)) {
    console::line("file not exsit:" + console::local(firmware));
    return console::fail("load");
  }
  fileDataInfo info;
  QString image;
  if (console::convertFirmware(*this, firmware, image, info) != 0) return console::fail("load");
  sleepMs(CONVERT_SETTLE_MS);

  const bool run = args.at(3) == QLatin1String("y");
  // The converter's data type selects the path: flash data honours the erase type, while RAM data
  // ignores it.
  if (info.dataType == FILE_DATA_FLASH) {
    LOG(INFO) << "flash data";
    const QString& erase = args.at(2);
    if (erase == QLatin1String("sector")) {
      // Each firmware table entry is deleted in turn; results are not checked.
      for (int i = 0; i < static_cast<int>(imagelayout::img::TABLE_ENTRIES); ++i) {
        m_command.deleteFirmware(i);
        sleepMs(TABLE_DELETE_GAP_MS);
      }
    } else if (erase == QLatin1String("chip")) {
      // An unknown flash id gives an erase time of 0, so a failed chip erase then ends the
      // command.
      const int eraseTime = entry != table.constEnd() ? static_cast<int>(entry->eraseTime) : 0;
      LOG(INFO) << "erasetime:" << eraseTime;
      if (m_command.eraseAllFlash(FlashType::internal) == 0) {
        LOG(INFO) << "erase response " << flashId;
        // Example: erase time 10 gives a successful reply, then countDown(9), which waits 10 s. A
        // failed reply gives countDown(6), which waits 7 s, before carrying on.
        if (eraseTime > 3) {
          LOG(INFO) << "erase wait:" << flashId;
          countDown(eraseTime - 1);
        }
      } else {
        LOG(INFO) << "erase fail:" << flashId;
        if (eraseTime <= 3) {
          console::line("erase flash failed ");
          if (disConnect() != 0) LOG(ERROR) << "error disconnect";
          return console::fail("load");
        }
        // A chip erase of a large flash outlasts the reply time: wait it out.
        LOG(INFO) << "erase wait:" << flashId;
        countDown(eraseTime - 4);
      }
      LOG(INFO) << "erase chip finish " << flashId;
      sleepMs(CHIP_ERASE_SETTLE_MS);
    }
    if (m_command.downloadFirmware(image) != 0) return console::fail("load");
    if (run && console::runDownloadedImage(m_command, image) != 0) return console::fail("load");
  } else {
    LOG(INFO) << "ram data";
    LOG(INFO) << "start:" << console::local(args.at(3));
    // Loaded at the converter's load address; the y/n flag decides whether it starts.
    if (m_jlink.downloadBinToRam(image, info.loadAddress, run) != 0) return console::fail("load");
  }

  if (disConnect() != 0) {
    console::line("disconnect failed.");
    return -1;
  }
  console::line("load success.");
  return 0;
}

int CmdLineServer::doCmdGetDevice(QStringList& args) {
  // 0 means no limit; a count that is not a number falls back to 0 and lists every probe.
  unsigned int count = 0;
  if (args.size() == 2) {
    bool ok = false;
    const unsigned int v = args.at(1).toUInt(&ok, 10);
    if (ok) {
      count = v;
    } else {
      LOG(ERROR) << "error convert cout fail, cout : " << console::local(args.at(1))
                 << " , there will get all the device";
    }
  } else if (args.size() != 1) {
    // The failure word is "getdevice", not the command's own word "device".
    return console::syntaxError(DEVICE_SYNTAX, "getdevice");
  }
  std::vector<JLINKARM_EMU_CONNECT_INFO> probes;
  // Only a negative result counts as failure; an empty list is reported separately below.
  if (m_jlink.getEmulators(probes, count) < 0) return console::fail("getdevice");
  if (probes.empty()) {
    console::line("did not find device");
    return -1;
  }
  std::cout << DEVICE_RULE << std::endl
            << "get device count: " << probes.size() << std::endl
            << "get device list:" << std::endl
            << DEVICE_RULE << std::endl
            << "No.\tProduct\t\t\tS/N\t" << std::endl;
  size_t rows = probes.size();
  // Example: 5 probes with count 2 list rows 0 and 1; count 0 or 9 lists all five.
  if (count != 0 && count < rows) rows = count;
  for (size_t i = 0; i < rows; ++i) {
    const std::string product = probeProductName(probes[i]);
    std::cout << i << '\t' << product << '\t' << probes[i].SerialNumber << std::endl;
    LOG(INFO) << "No." << i << " product:" << product << " S/N:" << probes[i].SerialNumber;
  }
  console::line(DEVICE_RULE);
  console::line("getdevice success.");
  return 0;
}
