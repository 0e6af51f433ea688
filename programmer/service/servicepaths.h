// File paths from clients: byte strings that become Qt paths only when they
// are sound. Each refusal logs an ERROR line; the caller answers its normal
// failure reply.
#pragma once

#include <string>

#include <QString>

// A path holding a zero byte is refused: the part after it would be dropped
// silently and another file than the client named would be used.
bool clientPath(const std::string& bytes, QString& path);
// A file to read: it must exist and be a regular file (a link to one is fine).
bool clientInputFile(const std::string& bytes, QString& path);
// A file to write: refused when it is a symbolic link or exists as anything
// but a regular file.
bool clientOutputFile(const std::string& bytes, QString& path);
