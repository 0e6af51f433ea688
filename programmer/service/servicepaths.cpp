/*
 * Turns client byte strings into QString paths. clientPath refuses an embedded zero byte and
 * decodes the rest as UTF-8, and the input and output checks are built on top of it. Because the
 * decoding happens before the file checks, path may already be set when a check returns false.
 */
#include "servicepaths.h"

#include <cstring>

#include <QFileInfo>

#include <glog/logging.h>

bool clientPath(const std::string& bytes, QString& path) {
  if (std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) {
    LOG(ERROR) << "path refused, it holds a zero byte";
    return false;
  }
  path = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
  return true;
}

bool clientInputFile(const std::string& bytes, QString& path) {
  if (!clientPath(bytes, path)) return false;
  if (!QFileInfo(path).isFile()) {
    LOG(ERROR) << "path refused, not a regular file:" << bytes;
    return false;
  }
  return true;
}

bool clientOutputFile(const std::string& bytes, QString& path) {
  if (!clientPath(bytes, path)) return false;
  QFileInfo info(path);
  // A path that does not exist yet is accepted, so a new output file can be created. isSymLink
  // refuses a link even when it points to a regular file.
  if (info.isSymLink() || (info.exists() && !info.isFile())) {
    LOG(ERROR) << "output path refused, a link or not a regular file:" << bytes;
    return false;
  }
  return true;
}
