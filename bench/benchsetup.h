// Start of the benchmarks that drive the programmer's layers: log as the programmer
// logs (INFO and up to files, every line written at once), and work in a folder that
// holds the DFU stub files, which the stub start reads from the working folder.
#pragma once

#include "link/logsettings.h"
#include "stubcopy.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

inline bool startLikeProgrammer(const QTemporaryDir& work)
{
    if (!work.isValid() || !QDir().mkpath(work.filePath("log")))
        return false;
    applyProgramLogSettings(work.filePath("log").toStdString());
    return copyStubFolders(work.path()) && QDir::setCurrent(work.path());
}
