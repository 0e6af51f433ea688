#pragma once
// File-name suffixes of the firmware converters.
#include <QString>

static const QString STR_NAME_HEX = ".hex";
static const QString STR_NAME_BIN = ".bin";
static const QString STR_NAME_TEMP_BIN = "_temp.bin";
static const QString STR_NAME_AFTER_BUILD_BIN = "_fw.bin";
static const QString STR_NAME_RAM_BIN = "_ram.bin";
