// Console commands writeefuse (provision a chip: erase, key image, mode-control
// word) and readefuse (print the eFuse by the family's layout file).
#include "cmdlineserver.h"

#include "console/cmdshared.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <glog/logging.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "chipInfo/chipinfo.h"
#include "chipInfo/efuseinfo.h"
#include "fileoperate/configfileoperate.h"
#include "fileoperate/programdir.h"
#include "link/efuseoperators.h"
#include "link/efuseprofile.h"
#include "link/sleeper.h"

namespace {

const char* const WRITE_WORD = "writeefuse";
const char* const READ_WORD = "read efuse";
constexpr int SHORTEST_WAITED_ERASE = 4;  // seconds; shorter erase times are not waited out
// Pause in ms after the version probe is closed, before the connection through the product's
// agent.
constexpr unsigned int CHIP_PAUSE_MS = 800;
// The layout header: a 112-dash rule with the title indented 40 spaces.
constexpr int HEADER_WIDTH = 112;
constexpr int TITLE_INDENT = 40;

using console::line;
using console::toUtf8;

// Texts that the next output continues on the same line.
void sayOn(const std::string& text) { std::cout << text << std::flush; }

// One image file as the eFuse operator will take it: exists, ".bin", the
// kind's size and, for a key image, its CRC. Checked before the chip is touched,
// so a bad second file cannot leave a chip erased with its key already burnt.
bool efuseFileUsable(cCmdOperateFamily& oper, const QString& path, EfuseType::type type, unsigned int size) {
  // The suffix compare is case-sensitive, so "key.BIN" is refused.
  const QFileInfo info(path);
  if (info.suffix() != QLatin1String("bin")) {
    LOG(ERROR) << "the suffix of download efuse is wrong,it should be .bin: " << toUtf8(path);
    return false;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    LOG(ERROR) << "open download efuse failed: " << toUtf8(path);
    return false;
  }
  // The size must match exactly; one extra byte is refused.
  if (file.size() != static_cast<qint64>(size)) {
    LOG(ERROR) << "input efuse data size invalid! " << toUtf8(path) << " holds " << file.size() << " bytes, not "
               << size;
    return false;
  }
  std::vector<unsigned char> image(size, 0);
  if (file.read(reinterpret_cast<char*>(image.data()), size) != static_cast<qint64>(size)) {
    LOG(ERROR) << "read download efuse failed: " << toUtf8(path);
    return false;
  }
  efuseNameType name;
  name.type = type;
  unsigned int crc = 0;
  // The content check is the family operator's own, with type telling the key image from the
  // mode-control word.
  if (!oper.checkEfuseDataValidity(image.data(), size, name, crc)) {
    LOG(ERROR) << "CheckEfuseDataValidity Failed! " << toUtf8(path);
    return false;
  }
  return true;
}

// Both files complete before the probe is opened; the mode-control file keeps
// its own console lines.
bool efuseFilesUsable(unsigned int productType, const QString& keyPath, const QString& modePath) {
  // Owned by the unique_ptr; only a cCmdOperateFamily can run the content check, and any other
  // operator fails the files.
  std::unique_ptr<cCmdOperateBase> base(createEfuseOperator(productType));
  auto* oper = dynamic_cast<cCmdOperateFamily*>(base.get());
  if (oper == nullptr) {
    LOG(ERROR) << "oper null";
    return false;
  }
  // The key image is checked completely before the mode-control file is looked at, so its errors
  // come first and only in the log.
  if (!QFileInfo::exists(keyPath)) {
    LOG(ERROR) << "download efuse not exsit";
    return false;
  }
  if (!efuseFileUsable(*oper, keyPath, EfuseType::smt, efuse::SMT_SIZE)) return false;
  if (!QFileInfo::exists(modePath)) {
    line("Mode control file path does not exsit");
    return false;
  }
  // Opened and closed only to give an unreadable file its own console line; efuseFileUsable opens
  // it again for the checks.
  QFile mode(modePath);
  if (!mode.open(QIODevice::ReadOnly)) {
    line("open Mode control file failed");
    return false;
  }
  mode.close();
  return efuseFileUsable(*oper, modePath, EfuseType::testmode, efuse::TESTMODE_SIZE);
}

// Scans bytes[from] up to bytes[from + count - 1]; the caller's buffer must reach that far.
bool anySet(const unsigned char* bytes, unsigned int from, unsigned int count) {
  for (unsigned int i = from; i < from + count; ++i)
    if (bytes[i] != 0) return true;
  return false;
}

// A wait of eraseall's kind after a reported erase failure: 0 waited out; -1
// nothing to wait for (no table entry, a short erase time); -2 the working
// folder cannot be read.
int waitEraseAll(const std::string& flashId) {
  LOG(INFO) << "erase fail:" << flashId;
  QMap<std::string, exflashInfo> flashes;
  if (!console::readFlashTable(flashes)) return -2;
  const auto it = flashes.constFind(flashId);
  if (it == flashes.constEnd()) return -1;
  const int eraseTime = static_cast<int>(it->eraseTime);
  LOG(INFO) << "erasetime:" << eraseTime;
  if (eraseTime < SHORTEST_WAITED_ERASE) return -1;
  LOG(INFO) << "erase wait:" << flashId;
  // An erase time of 6 counts 2, 1, 0 and waits three seconds; a time of 4 waits one second, and 3
  // or less returns -1 above.
  for (int n = eraseTime - SHORTEST_WAITED_ERASE; n >= 0; --n) {
    sayOn("erase wait " + std::to_string(n) + "(s).");
    sleepMs(1000);
  }
  return 0;
}

// Layout file per chip family; TarvexII and TarvexIIbt share one, and any other type yields
// nullptr.
const char* layoutFile(unsigned int productType) {
  switch (productType) {
    case CHIP_TARVEX: return "efuse_config.json";
    case CHIP_KOVU: return "kovu_efuse_config.json";
    case CHIP_ZENTA: return "zenta_efuse_config.json";
    case CHIP_TARVEX2:
    case CHIP_TARVEX2BT: return "tarvex2_efuse_config.json";
    default: return nullptr;
  }
}

}  // namespace

int CmdLineServer::doCmdWriteEfuse(QStringList& args) {
  // Four or five arguments: key image, mode-control file, product type and an optional serial.
  if (args.size() != 4 && args.size() != 5)
    return console::syntaxError(
        "writeefuse <Encrypt Key Info file Path> <Mode Control file Path> <product type> <S/N(optional)>",
        WRITE_WORD);
  unsigned int serialNo = 0;
  if (args.size() == 5 && getSerialNo(args.at(4), serialNo) != 0) return console::fail(WRITE_WORD);
  if (updateJlinkAgentFromProductType(args.at(3)) != 0) {
    return console::fail(WRITE_WORD);
  }
  // Zenta and no-family chips are refused before any file is read or the chip is touched.
  const unsigned int productType = chipInfo::m_productType;
  if (productType == CHIP_ZENTA || productType == CHIP_NO_FAMILY) {
    line("writeefuse failed, chip did not supported.");
    return -1;
  }
  if (!efuseFilesUsable(productType, args.at(1), args.at(2))) {
    return console::fail(WRITE_WORD);
  }

  if (connect(serialNo, true) != 0) {
    return console::fail(WRITE_WORD);
  }

  // A chip that already holds any of the four images keeps its flash: the
  // burn could not succeed and the erase would be for nothing.
  unsigned char fuses[efuse::SIZE] = {0};
  // The whole eFuse is read once and all four areas, main and backup of each image, are tested.
  if (m_command.readEfuse(0, efuse::SIZE, fuses) != 0) {
    LOG(ERROR) << "read efuse failed";
    return console::fail(WRITE_WORD);
  }
  if (anySet(fuses, efuse::SMT_MAIN, efuse::SMT_SIZE) || anySet(fuses, efuse::SMT_BACKUP, efuse::SMT_SIZE) ||
      anySet(fuses, efuse::TESTMODE_MAIN, efuse::TESTMODE_SIZE) ||
      anySet(fuses, efuse::TESTMODE_BACKUP, efuse::TESTMODE_SIZE)) {
    LOG(ERROR) << "efuse already written, nothing erased";
    return console::fail(WRITE_WORD);
  }

  std::string flashId;
  unsigned int flashKb = 0;
  // A failed flash id read only prints a message; the erase still runs, and the id matters only
  // when a wait is needed.
  if (m_command.getFlashId(flashId, flashKb, FlashType::internal) != 0) sayOn("get flash id failed!");

  // On Kovu a failed erase is final; other chips may wait out the erase time, and a completed wait
  // counts as success, with the burn following at once.
  if (m_command.eraseAllFlash(FlashType::internal) != 0) {
    if (productType == CHIP_KOVU) {
      line("eraseAllFlash failed");
      return console::fail(WRITE_WORD);
    }
    const int waited = waitEraseAll(flashId);
    // An unreadable working folder returns -1 without the failure line.
    if (waited == -2) return -1;
    if (waited != 0) {
      line("eraseAllFlash failed");
      return console::fail(WRITE_WORD);
    }
  }

  // The key image is burnt to both main and backup areas before the mode-control word.
  if (m_command.downloadEfuse(args.at(1), EfuseType::smt, EfuseArea::both) != 0) {
    return console::fail(WRITE_WORD);
  }
  // The mode-control file is checked again between the two burns, after the key is already in the
  // fuses.
  if (!QFileInfo::exists(args.at(2))) {
    line("Mode control file path does not exsit");
    return console::fail(WRITE_WORD);
  }
  {
    // The scope closes the file before downloadEfuse reads it by path.
    QFile mode(args.at(2));
    if (!mode.open(QIODevice::ReadOnly)) {
      line("open Mode control file failed");
      return console::fail(WRITE_WORD);
    }
  }
  if (m_command.downloadEfuse(args.at(2), EfuseType::testmode, EfuseArea::both) != 0) {
    return console::fail(WRITE_WORD);
  }
  if (disConnect() != 0) return -1;
  line("writeefuse success.");
  return 0;
}

int CmdLineServer::doCmdReadEfuse(QStringList& args) {
  unsigned int serialNo = 0;
  // Only a second argument is read, as the serial; further arguments are ignored.
  if (args.size() == 2 && getSerialNo(args.at(1), serialNo) != 0) return console::fail(READ_WORD);
  LOG(INFO) << "start get chip info, sn:" << serialNo;
  if (m_jlink.connect(console::PROBE_SPEED_KHZ, serialNo, false) != 0) {
    line("connect device failed.");
    return console::fail(READ_WORD);
  }
  chipType found = CHIP_NONE;
  if (m_jlink.readChipVersion(found) != 0) {
    line("read chip version failed.");
    return console::fail(READ_WORD);
  }
  m_jlink.disconnect();
  LOG(INFO) << "finish get chip info";
  sleepMs(CHIP_PAUSE_MS);

  // The agent follows the chip that was read, not an argument.
  if (updateJlinkAgentFromProductType(QString::number(found)) != 0) {
    line("update agent failed.");
    return console::fail(READ_WORD);
  }
  if (connect(serialNo, false) != 0) {
    line("connect failed.");
    return console::fail(READ_WORD);
  }

  const unsigned int productType = chipInfo::m_productType;
  unsigned char fuses[efuse::SIZE] = {0};
  // Zenta reads a shorter length; the rest of the buffer stays zero, and the layout is still
  // filled from all efuse::SIZE bytes.
  const unsigned int length = productType == CHIP_ZENTA ? efuse::ZENTA_READ : efuse::SIZE;
  bool shown = false;
  if (m_command.readEfuse(0, length, fuses) != 0) {
    LOG(ERROR) << "read efuse failed";
  } else {
    const QString dir = programDir();
    LOG(INFO) << "app dir path: " << toUtf8(dir);
    const char* file = layoutFile(productType);
    if (file == nullptr) {
      LOG(ERROR) << "chip type did not support!";
      return -1;
    }
    efuseInfo layout;
    const int loaded = layout.loadEfuseConfig(dir + "/config/" + file);
    // A missing or bad layout file is logged only; the link is still closed and the command fails.
    if (loaded != 0) {
      LOG(ERROR) << "efuse layout not loaded: " << toUtf8(dir) << "/config/" << file;
    } else {
      layout.initEfuseLayoutValue(0, fuses, efuse::SIZE);
      line(std::string(HEADER_WIDTH, '-'));
      line(std::string(TITLE_INDENT, ' ') + "efuse layout");
      line(std::string(HEADER_WIDTH, '-'));
      line(toUtf8(layout.formatEfuseLayout()));
      shown = true;
    }
  }
  // The link is closed after a failed read too; whether the layout was shown decides failure
  // first, the disconnect result only afterwards.
  const int closed = disConnect();
  if (!shown) {
    return console::fail(READ_WORD);
  }
  return closed == 0 ? 0 : -1;
}
