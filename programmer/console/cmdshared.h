// Small pieces every console command shares: number parsing, path texts and
// the outcome lines.
#pragma once

#include <QString>

#include <iostream>
#include <string>

namespace console {

constexpr int PROBE_SPEED_KHZ = 4000;
constexpr unsigned int MAX_FLASH_SIZE_KB = 51200;  // 50 MB
constexpr unsigned int FLASH_PAGE_SIZE = 4096;

// Unsigned 32-bit hexadecimal text, "0x" prefix allowed.
inline bool parseHex(const QString& text, unsigned int& value) {
  bool ok = false;
  const unsigned int v = text.toUInt(&ok, 16);
  if (ok) value = v;
  return ok;
}

// The converters speak UTF-8 paths; Qt opens files in the locale's file-name
// encoding, so a QString is the one form every layer agrees on.
inline QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.c_str(), int(s.size())); }
inline std::string toUtf8(const QString& s) { return s.toUtf8().toStdString(); }

// A text for the console in the locale's encoding (paths the user typed).
inline std::string local(const QString& s) { return s.toLocal8Bit().toStdString(); }

inline void line(const std::string& text) { std::cout << text << std::endl; }

inline int fail(const char* word) {
  std::cout << word << " failed." << std::endl;
  return -1;
}

inline int syntaxError(const char* syntax, const char* word) {
  std::cout << "syntax error!" << std::endl;
  std::cout << "correct syntax:" << syntax << std::endl;
  return fail(word);
}

}  // namespace console

class CmdLineServer;
class Command;
struct fileDataInfo;

namespace console {

// Converts a firmware file by its suffix (hex or bin) into the image to
// download; out is the converted path. 0, or -1 after the ERROR line.
int convertFirmware(CmdLineServer& server, const QString& input, QString& out, fileDataInfo& info);

// Starts the downloaded image from its image information; -1 after the
// explanatory line (the caller writes its failure line).
int runDownloadedImage(Command& command, const QString& path);

}  // namespace console

#include <QMap>

#include "fileoperate/configfileoperate.h"

namespace console {

// Reads config/flash_id.json of the working folder into map; false (after
// ERROR "get dfu path failed") when the working folder cannot be read.
bool readFlashTable(QMap<std::string, exflashInfo>& map);

}  // namespace console

namespace console {

// Tail reserve, flash window and chip object from a command's arguments, in
// that order (the window's NVDS area depends on the reserve). With explain the
// window and agent failures get their explanatory lines. 0 or -1.
int setUpChip(CmdLineServer& server, const QString& type, const QString& start, const QString& size, bool explain);

}  // namespace console
