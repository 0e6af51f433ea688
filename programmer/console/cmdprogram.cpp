// Commands program and generate.
#include "cmdlineserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

#include <sys/stat.h>

#include <glog/logging.h>

#include "console/cmdshared.h"

namespace {

// Arguments: path, y/n run flag, hex flash start, decimal flash size in KB, product type, and an
// optional serial number.
const char* const PROGRAM_SYNTAX =
    "program <firmware file path> <run immediately:y | n> <flash start address(hex)> <flash size> <product type> "
    "<S/N(optional)>";
const char* const GENERATE_SYNTAX =
    "generate <input firmware file path> <output firmware file path> <flash start address(hex)> <flash size> "
    "<product type>";
// Appended to a folder path; it carries its own leading slash.
const char* const DEFAULT_GENERATE_NAME = "/out_fw.bin";

bool isYesNo(const QString& s) { return s == QLatin1String("y") || s == QLatin1String("n"); }

// Makes the folder of a path that does not exist yet (one level).
bool makeParentFolder(const QFileInfo& info) {
  const QDir dir = info.dir();
  if (dir.exists()) return true;
  return QDir().mkdir(dir.absolutePath());
}

// One file under two names? Decided by the file itself (device and inode), not
// by how the paths are spelt: ./a, /abs/a and sub/../a are one file.
bool sameFile(const QString& a, const QString& b) {
  struct stat sa {};
  struct stat sb {};
  // False when either path cannot be stat'ed, for example an output not created yet, so a missing
  // file never matches.
  return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

namespace console {

int convertFirmware(CmdLineServer& server, const QString& input, QString& out, fileDataInfo& info) {
  // The suffix is the text after the last dot, compared case-insensitively. "FW.HEX" takes the hex
  // path; a name without a dot is refused.
  const QString suffix = QFileInfo(input).suffix();
  const QString kind = suffix.toLower();
  std::string converted;
  if (kind == QLatin1String("hex")) {
    // The hex path asks hex2bin to remove its temporary flat file.
    if (server.hex2bin(toUtf8(input), converted, info, true) != 0) {
      LOG(ERROR) << "error hex2bin";
      return -1;
    }
  } else if (kind == QLatin1String("bin")) {
    if (server.bin2afterbuildbin(toUtf8(input), converted, info) != 0) {
      LOG(ERROR) << "error bin 2 afterbuild bin";
      return -1;
    }
  } else {
    LOG(ERROR) << "error file type:" << local(suffix);
    return -1;
  }
  out = fromUtf8(converted);
  return 0;
}

int setUpChip(CmdLineServer& server, const QString& type, const QString& start, const QString& size, bool explain) {
  // A bad type fails before anything is changed. Its ERROR line comes from the parser, and no
  // explanatory line is printed.
  if (server.updateNVDStailReservedFromProductType(type) != 0) return -1;
  unsigned int flashStart = 0;
  unsigned int flashSize = 0;
  if (server.getFlashInfo(start, size, flashStart, flashSize) != 0) {
    if (explain) line("get flash info failed.");
    return -1;
  }
  LOG(INFO) << "called setFlashSize: startaddr:" << flashStart << " size:" << flashSize;
  chipInfo::setFlashInfo(flashStart, flashSize);
  if (server.updateJlinkAgentFromProductType(type) != 0) {
    if (explain) line("update agent failed.");
    return -1;
  }
  return 0;
}

int runDownloadedImage(Command& command, const QString& path) {
  const QFileInfo fi(path);
  if (!fi.exists()) {
    line("download firmware not exsit");
    return -1;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    line("open download firmware failed");
    return -1;
  }
  // The whole image is read into memory and its size truncated to unsigned; getFirmwareInfo fills
  // the trailer-sized info buffer from it.
  const QByteArray bytes = file.readAll();
  file.close();
  const unsigned int size = static_cast<unsigned int>(bytes.size());
  unsigned char info[imagelayout::trailer::SIZE] = {};
  bool secure = false;
  if (command.getFirmwareInfo(&secure, reinterpret_cast<const unsigned char*>(bytes.constData()), size, info) != 0) {
    line("Invalid firmware foramt!");
    return -1;
  }
  const tagImgInfo rec = imagelayout::decodeImgInfo(info, false);
  const ImageInfo image = recordToImageInfo(rec, 0);
  // Any non-zero status from resetRunFirmware becomes -1.
  return command.resetRunFirmware(image) == 0 ? 0 : -1;
}

}  // namespace console

int CmdLineServer::doCmdProgram(QStringList& args) {
  unsigned int serialNo = 0;
  if ((args.size() != 6 && args.size() != 7) || !isYesNo(args.at(2)) ||
      (args.size() == 7 && getSerialNo(args.at(6), serialNo) != 0)) {
    return console::syntaxError(PROGRAM_SYNTAX, "program");
  }
  const QString firmware = args.at(1);
  // The file is checked before any chip global is changed.
  if (!QFileInfo::exists(firmware)) {
    console::line("file not exsit:" + console::local(firmware));
    return console::fail("program");
  }
  // Type, flash window and agent are set before conversion and before connect, which reads the
  // product type.
  if (console::setUpChip(*this, args.at(5), args.at(3), args.at(4), true) != 0) return console::fail("program");

  fileDataInfo info;
  QString image;
  if (console::convertFirmware(*this, firmware, image, info) != 0) return console::fail("program");

  if (connect(serialNo, true) != 0) {
    LOG(ERROR) << "error connect";
    return console::fail("program");
  }
  if (m_command.downloadFirmware(image) != 0) return console::fail("program");
  // The image is started only for "y"; "n" leaves it written but not run.
  if (args.at(2) == QLatin1String("y") && console::runDownloadedImage(m_command, image) != 0) {
    return console::fail("program");
  }
  // A disconnect failure returns -1 without printing "program failed.".
  if (disConnect() != 0) return -1;
  console::line("program success.");
  return 0;
}

// Converts without touching a probe. The output is resolved first: an existing folder receives
// out_fw.bin; an existing file must end in .bin; a new path ending in a separator gets its folder
// created and out_fw.bin inside; any other new path must end in .bin and gets its parent folder
// made.
int CmdLineServer::doCmdGenerate(QStringList& args) {
  if (args.size() != 6) return console::syntaxError(GENERATE_SYNTAX, "generate");

  QString output = args.at(2);
  // An empty path has no folder part: it would turn into the root folder's out_fw.bin.
  if (output.isEmpty()) {
    console::line("output firmware file path error!");
    console::line("<output firmware file path> is empty");
    return console::fail("generate");
  }
  const QFileInfo out(output);
  bool badSuffix = false;
  if (out.isDir()) {
    output = out.filePath() + DEFAULT_GENERATE_NAME;
  } else if (out.exists()) {
    // Compared lowercased, so "fw.BIN" is accepted.
    badSuffix = out.suffix().toLower() != QLatin1String("bin");
  } else {
    const bool folderOnly = out.fileName().isEmpty();
    if (!folderOnly) badSuffix = out.suffix().toLower() != QLatin1String("bin");
    if (!badSuffix) {
      if (!makeParentFolder(out)) {
        console::line("dir error!");
        console::line("can not make dir");
        return console::fail("generate");
      }
      // Example: "build/" does not exist, so its file name is empty. The folder "build" is created
      // and the output becomes build/out_fw.bin.
      if (folderOnly) output = out.path() + DEFAULT_GENERATE_NAME;
    }
  }
  if (badSuffix) {
    console::line("output firmware file path error!");
    console::line("<output firmware file path> only support output .bin file");
    return console::fail("generate");
  }
  const QFileInfo target(output);
  // An existing target must be a regular, writable file; a folder or a read-only file stops here.
  if (target.exists() && (!target.isFile() || !target.isWritable())) {
    console::line("generate failed. file is existing, can not remove");
    return -1;
  }

  const QString input = args.at(1);
  if (!QFileInfo::exists(input)) {
    console::line("file not exsit:" + console::local(input));
    return console::fail("generate");
  }
  // Needs the same chip arguments as program, set before conversion runs.
  if (console::setUpChip(*this, args.at(5), args.at(3), args.at(4), true) != 0) return console::fail("generate");

  fileDataInfo info;
  QString converted;
  if (console::convertFirmware(*this, input, converted, info) != 0) return console::fail("generate");
  // The conversion may have written the output itself: then it is in place,
  // and removing the converted image would remove the output.
  if (sameFile(converted, output)) {
    console::line("generate success.");
    return 0;
  }
  // An input that already is an after-build image comes back as itself: it is
  // the user's file and stays.
  const bool ownFile = !sameFile(converted, input);

  // The output is replaced only once the new content is complete.
  bool copied = false;
  QFile source(converted);
  if (source.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = source.readAll();
    source.close();
    QSaveFile sink(output);
    // source.error() is read after readAll, so a read error counts as a failed copy. Any step
    // failing leaves the existing output untouched, because QSaveFile replaces it only on commit.
    copied = source.error() == QFileDevice::NoError && sink.open(QIODevice::WriteOnly) &&
             sink.write(bytes) == bytes.size() && sink.commit();
  }
  // The converted image is removed whether or not the copy succeeded, unless it is the user's
  // input file.
  if (ownFile) QFile::remove(converted);
  if (!copied) {
    console::line("generate failed. copy file fail");
    return -1;
  }
  console::line("generate success.");
  return 0;
}
