#pragma once
// The folder that holds the running program: config/ and temp/ live beside it.
#include <QString>

// Empty when it cannot be told.
QString programDir();

// Tests point the program folder at a temporary one (an empty text means "unknown");
// clearProgramDirOverride() returns to the real folder.
void overrideProgramDir(const QString& dir);
void clearProgramDirOverride();
