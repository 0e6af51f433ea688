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
