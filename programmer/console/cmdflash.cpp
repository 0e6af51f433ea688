// Commands erase, eraseall, download, dump and reset.
#include "cmdlineserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

#include <glog/logging.h>

#include "common/tempcleanup.h"
#include "console/cmdshared.h"
#include "link/sleeper.h"

namespace {

const char* const ERASE_SYNTAX =
    "erase <start address(hex)> <end address(hex)><force erase when conflict with firmware/bootinfo:y | n> "
    "<flash start address(hex)> <flash size> <product type> <S/N(optional)";
const char* const DOWNLOAD_SYNTAX =
    "download <data file path> <start address(hex)> <force download when conflict with firmware/bootinfo:y | n> "
    "<flash start address(hex)> <flash size> <product type> <S/N(optional)>";
const char* const ERASEALL_SYNTAX = "eraseall <product type> <S/N(optional)>";
const char* const RESET_SYNTAX = "reset <product type> <S/N(optional)>";
const char* const DUMP_SYNTAX = "dump <start address(hex)> <size(unit:byte)> <output file path> <S/N(optional)>";
const char* const DEFAULT_DUMP_NAME = "/dump_temp.bin";
// 50 × 1024 × 1024 bytes.
const unsigned int MAX_DUMP_SIZE = 52428800;  // 50 MB
// 255 for power type, pin and level: no power control for the internal flash.
const unsigned char NO_POWER_PIN = 255;
const unsigned int ONE_SECOND_MS = 1000;
// Highest 32-bit address; ranges are summed in 64 bits and compared with it so they cannot wrap.
const std::uint64_t ADDRESS_SPACE_END = 0xFFFFFFFFull;

// Lowercase only: "Y" or "yes" is a syntax error.
bool isYesNo(const QString& s) { return s == QLatin1String("y") || s == QLatin1String("n"); }

// The bare syntax line: erase's form has no "correct syntax:" and no final ">".
int eraseSyntaxError() {
  console::line("syntax error!");
  console::line(ERASE_SYNTAX);
  return console::fail("erase");
}

// The conflict check against boot information, NVDS and stored images.
int checkConflict(Command& command, unsigned int start, unsigned int end) {
  // Reads the stored image information and lets isAddrValid judge start..end against it; either
  // failure gives -1.
  ChipImage image;
  if (command.getImgInfo(image) != 0) {
    LOG(ERROR) << "getImgInfo failed!";
    return -1;
  }
  return command.isAddrValid(start, end, image, true) == 0 ? 0 : -1;
}

}  // namespace

int CmdLineServer::doCmdErase(QStringList& args) {
  unsigned int start = 0;
  unsigned int end = 0;
  // Seven or eight arguments, and both addresses must parse as hex before anything else is
  // checked.
  if ((args.size() != 7 && args.size() != 8) || !console::parseHex(args.at(1), start) ||
      !console::parseHex(args.at(2), end)) {
    return eraseSyntaxError();
  }
  // Equal addresses are refused as well.
  if (start >= end) {
    console::line("syntax error!");
    console::line("'start address' should less than 'end address'");
    return console::fail("erase");
  }
  unsigned int serialNo = 0;
  // The force flag and the optional serial are checked only after the range, each failing with the
  // bare syntax block.
  if (!isYesNo(args.at(3)) || (args.size() == 8 && getSerialNo(args.at(7), serialNo) != 0)) {
    return eraseSyntaxError();
  }
  // Product type, flash start and flash size set up the chip before any connection.
  if (console::setUpChip(*this, args.at(6), args.at(4), args.at(5), false) != 0) return console::fail("erase");
  if (connect(serialNo, true) != 0) return console::fail("erase");

  // Page numbers count from the flash start: with start S and page size P, address S + 2P + 10
  // lies on page 2; pages firstPage through lastPage are erased.
  const unsigned int firstPage = (start - chipInfo::FLASH_START_ADDR) / console::FLASH_PAGE_SIZE;
  const unsigned int lastPage = (end - chipInfo::FLASH_START_ADDR) / console::FLASH_PAGE_SIZE;
  if (args.at(3) == QLatin1String("n")) {
    // Whole pages are erased, so the check covers them, not just the range typed.
    unsigned int checkStart = start;
    unsigned int checkEnd = end;
    // The inclusive last byte of the last page, in 64 bits: with S = 0 and P = 0x1000, end 0x1800
    // is on page 1 and gives 0x1FFF.
    const std::uint64_t pagedEnd =
        chipInfo::FLASH_START_ADDR + (std::uint64_t(lastPage) + 1) * console::FLASH_PAGE_SIZE - 1;
    // When start lies below the flash or the paged end passes 32 bits, the typed range is checked
    // as given.
    if (start >= chipInfo::FLASH_START_ADDR && pagedEnd <= ADDRESS_SPACE_END) {
      checkStart = chipInfo::FLASH_START_ADDR + firstPage * console::FLASH_PAGE_SIZE;
      checkEnd = static_cast<unsigned int>(pagedEnd);
    }
    if (checkConflict(m_command, checkStart, checkEnd) != 0) return console::fail("erase");
  }
  // With force "y" the pages are erased with no conflict check.
  if (m_command.erasePageFlash(firstPage, lastPage, FlashType::internal) != 0) return console::fail("erase");
  if (disConnect() != 0) return -1;
  console::line("erase success.");
  return 0;
}

int CmdLineServer::doCmdDownload(QStringList& args) {
  unsigned int start = 0;
  if ((args.size() != 7 && args.size() != 8) || !console::parseHex(args.at(2), start)) {
    return console::syntaxError(DOWNLOAD_SYNTAX, "download");
  }
  // Unlike erase, download needs a page-aligned start.
  if (start % console::FLASH_PAGE_SIZE != 0) {
    console::line("start address error!");
    console::line("correct syntax:  <start address(hex)> download start address should align(4K).");
    return console::fail("download");
  }
  unsigned int serialNo = 0;
  if (!isYesNo(args.at(3)) || (args.size() == 8 && getSerialNo(args.at(7), serialNo) != 0)) {
    return console::syntaxError(DOWNLOAD_SYNTAX, "download");
  }
  if (console::setUpChip(*this, args.at(6), args.at(4), args.at(5), false) != 0) return console::fail("download");
  if (connect(serialNo, true) != 0) return console::fail("download");

  const QString data = args.at(1);
  // The file is examined only without force; with "y" the path goes to downloadFlash unchecked.
  if (args.at(3) == QLatin1String("n")) {
    const QFileInfo fi(data);
    if (!fi.isFile()) {
      LOG(ERROR) << "download flash not exsit";
      return console::fail("download");
    }
    // Exclusive end: start 0x1000 with a 0x200-byte file gives 0x1200.
    const std::uint64_t end = std::uint64_t(start) + std::uint64_t(fi.size());
    if (end > ADDRESS_SPACE_END) {
      LOG(ERROR) << "download range out of the address space: start " << start << " size " << fi.size();
      return console::fail("download");
    }
    if (checkConflict(m_command, start, static_cast<unsigned int>(end)) != 0) return console::fail("download");
  }
  if (m_command.downloadFlash(data, start, FlashType::internal, NO_POWER_PIN, NO_POWER_PIN, NO_POWER_PIN) != 0) {
    return console::fail("download");
  }
  if (disConnect() != 0) return -1;
  console::line("download success.");
  return 0;
}

int CmdLineServer::doCmdEraseAll(QStringList& args) {
  unsigned int serialNo = 0;
  if ((args.size() != 2 && args.size() != 3) || (args.size() == 3 && getSerialNo(args.at(2), serialNo) != 0)) {
    return console::syntaxError(ERASEALL_SYNTAX, "eraseall");
  }
  if (updateJlinkAgentFromProductType(args.at(1)) != 0) return console::fail("eraseall");
  if (connect(serialNo, true) != 0) return console::fail("eraseall");
  std::string flashId;
  unsigned int idSize = 0;
  // Unlike writeefuse, a failed flash id read ends eraseall, since the wait looks the id up.
  if (m_command.getFlashId(flashId, idSize, FlashType::internal) != 0) {
    LOG(INFO) << "get flash id failed!";
    return console::fail("eraseall");
  }
  LOG(INFO) << "flash " << flashId;

  bool erased = m_command.eraseAllFlash(FlashType::internal) == 0;
  if (!erased) {
    LOG(INFO) << "erase fail:" << flashId;
    QMap<std::string, exflashInfo> table;
    // An unreadable table returns -1 at once.
    if (!console::readFlashTable(table)) return -1;
    const auto entry = table.constFind(flashId);
    if (entry != table.constEnd()) {
      const int eraseTime = static_cast<int>(entry->eraseTime);
      LOG(INFO) << "erasetime:" << eraseTime;
      // Above 3 is the same as 4 or more; the countdown runs eraseTime - 3 seconds, e.g. 5 counts
      // 1, 0.
      if (eraseTime > 3) {
        // The erase of a large flash outlasts the reply time: wait it out,
        // then see whether the chip answers again.
        LOG(INFO) << "erase wait:" << flashId;
        for (int n = eraseTime - 4; n >= 0; --n) {
          std::cout << "erase wait " << n << "(s)." << std::endl;
          sleepMs(ONE_SECOND_MS);
        }
        ChipInfo info;
        // The erase is taken as done only if the chip answers getInfo after the wait.
        erased = m_command.getInfo(info) == 0;
      }
    }
  }
  if (!erased) {
    console::line("erase all flash failed ");
    // The link is closed on failure too, and a failed disconnect is only logged then.
    if (disConnect() != 0) LOG(ERROR) << "error disconnect";
    return -1;
  }
  if (disConnect() != 0) return -1;
  console::line("eraseall success.");
  return 0;
}

int CmdLineServer::doCmdReset(QStringList& args) {
  unsigned int serialNo = 0;
  // Two or three arguments: product type and optional serial.
  if ((args.size() != 2 && args.size() != 3) || (args.size() == 3 && getSerialNo(args.at(2), serialNo) != 0)) {
    LOG(ERROR) << "para error";
    return console::syntaxError(RESET_SYNTAX, "reset");
  }
  if (updateJlinkAgentFromProductType(args.at(1)) != 0) {
    LOG(ERROR) << "update agent fail";
    return console::fail("reset");
  }
  if (connect(serialNo, true) != 0) return console::fail("reset");
  if (m_command.reset() != 0) return console::fail("reset");
  if (disConnect() != 0) {
    LOG(ERROR) << "disconnect fail";
    return -1;
  }
  console::line("reset success.");
  return 0;
}

int CmdLineServer::doCmdDump(QStringList& args) {
  unsigned int serialNo = 0;
  // Four or five arguments: start, size, output path and optional serial.
  if ((args.size() != 4 && args.size() != 5) || (args.size() == 5 && getSerialNo(args.at(4), serialNo) != 0)) {
    return console::syntaxError(DUMP_SYNTAX, "dump");
  }
  unsigned int start = 0;
  // Errors up to the path check are logged only and return -1 without the "dump" failure line.
  if (!console::parseHex(args.at(1), start)) {
    LOG(ERROR) << "error convert flash start address : " << console::local(args.at(1));
    return -1;
  }
  const QString sizeText = args.at(2);
  static const QRegularExpression decimal(QStringLiteral("^\\d+$"));
  bool ok = false;
  // All decimal digits means base 10, anything else base 16: "100" is 100 bytes, while "1f4" is
  // 500.
  const unsigned int size = sizeText.toUInt(&ok, decimal.match(sizeText).hasMatch() ? 10 : 16);
  if (!ok) {
    LOG(ERROR) << "error convert size : " << console::local(sizeText);
    return -1;
  }
  // Accepts 1 byte to 50 MiB; zero is refused.
  if (size < 1 || size > MAX_DUMP_SIZE) {
    LOG(ERROR) << "flash size out of range(0,50M) : " << size;
    return -1;
  }
  std::cout << "dump size:" << size << std::endl;

  QString path = args.at(3);
  if (path.isEmpty()) {
    console::line("dump failed, file path is empty.");
    return -1;
  }
  const QFileInfo given(path);
  // An existing folder gets dump_temp.bin inside it.
  if (given.isDir()) {
    path += DEFAULT_DUMP_NAME;
  } else {
    // A path naming no file, such as "out/" when it does not exist, later becomes
    // out/dump_temp.bin; any other name without a .bin suffix, in any case, gets ".bin" added, so
    // "a.txt" becomes "a.txt.bin".
    const bool folderOnly = !given.exists() && given.fileName().isEmpty();
    if (!folderOnly && given.suffix().toLower() != QLatin1String("bin")) {
      console::line("output file add .bin suffix!");
      path += QStringLiteral(".bin");
    }
    if (!given.exists()) {
      const QDir folder = given.dir();
      // QDir::mkdir makes only the last level, so the parent folder must already exist.
      if (!folder.exists() && !QDir().mkdir(folder.absolutePath())) {
        console::line("dir error!");
        console::line("can not make dir");
        return console::fail("dump");
      }
      if (folderOnly) path = given.path() + DEFAULT_DUMP_NAME;
    }
  }
  const QFileInfo target(path);
  // An existing target must be a writable file; this is decided before the chip is touched.
  if (target.exists() && (!target.isFile() || !target.isWritable())) {
    console::line("dump failed. file is existing, can not remove");
    return -1;
  }

  LOG(INFO) << "start get chip info, sn:" << serialNo;
  if (m_jlink.connect(console::PROBE_SPEED_KHZ, serialNo, false) != 0) {
    console::line("connect device failed.");
    return console::fail("dump");
  }
  chipType type = CHIP_NONE;
  if (m_jlink.readChipVersion(type) != 0) {
    console::line("read chip version failed.");
    return console::fail("dump");
  }
  m_jlink.disconnect();
  LOG(INFO) << "finish get chip info";

  // The flash start comes from the chip read over the probe, and start + size must stay within 32
  // bits.
  const unsigned int base = getFlashStartAddress(type);
  if (start < base || std::uint64_t(start) + size > ADDRESS_SPACE_END) {
    std::cout << "dump failed, start address error." << " start addr:" << start << " size:" << size
              << " flash start:" << base << std::endl;
    return -1;
  }
  const QString typeText = QString::number(static_cast<unsigned int>(type));
  // NVDS and agent settings follow the detected chip, not an argument.
  if (updateNVDStailReservedFromProductType(typeText) != 0) return console::fail("dump");
  if (updateJlinkAgentFromProductType(typeText) != 0) {
    console::line("update agent failed.");
    return console::fail("dump");
  }
  if (connect(serialNo, false) != 0) {
    LOG(ERROR) << "error connect";
    return console::fail("dump");
  }
  // The bytes go to a new file beside the output, which replaces it only
  // once the whole range has been read and written.
  QTemporaryFile part(target.absolutePath() + QStringLiteral("/.dump_XXXXXX"));
  // SIGINT or SIGTERM during the dump takes the temporary with it.
  tempcleanup::Guard cleanup;
  {
    // The temporary sits in the target's folder, so the final rename stays on one file system and
    // replaces the target in one step; opening it and handing its name to the guard both happen
    // while held is alive.
    tempcleanup::SignalsHeld held;
    if (!part.open()) {
      LOG(ERROR) << "failed to open file: " << console::local(target.absolutePath());
      return console::fail("dump");
    }
    cleanup.reset(QFile::encodeName(part.fileName()).toStdString());
  }
  // Closed before dumpFlash writes it by name.
  part.close();
  // A short file is a failure as well; on these returns QTemporaryFile removes the partial dump
  // and the target stays untouched.
  if (m_command.dumpFlash(start, size, FlashType::internal, part.fileName()) != 0 ||
      QFileInfo(part.fileName()).size() != static_cast<qint64>(size)) {
    return console::fail("dump");
  }
  // rename replaces an existing target, so it never holds a half-written dump.
  if (std::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
    LOG(ERROR) << "failed to write file: " << console::local(path);
    return console::fail("dump");
  }
  // The file now lives under path, so neither the QTemporaryFile nor the guard may remove
  // anything. The mode is then taken from the umask, read by setting it and putting it back: with
  // mask 022, 0666 & ~022 gives 0644, where QTemporaryFile had left it owner-only.
  part.setAutoRemove(false);
  cleanup.release();
  // A dump is no secret: the mode a newly created file would have.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(QFile::encodeName(path).constData(), 0666 & ~mask);
  std::cout << "dump data size:" << size << std::endl;
  std::cout << "dump data to " << console::local(path) << std::endl;
  console::line("dump success.");
  return 0;
}
