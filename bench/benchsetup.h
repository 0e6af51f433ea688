// Start of the benchmarks that drive the programmer's layers: log as the programmer
// logs (INFO and up to files, every line written at once), and work in a folder that
// holds the DFU stub files, which the stub start reads from the working folder.
#pragma once

#include "link/logsettings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

inline bool startLikeProgrammer(const QTemporaryDir& work)
{
    if (!work.isValid() || !QDir().mkpath(work.filePath("log")))
        return false;
    applyProgramLogSettings(work.filePath("log").toStdString());
    const QString from = QStringLiteral(TARVEX_STUB_DIR);
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = work.path() + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(file, target))
            return false;
    }
    return QDir::setCurrent(work.path());
}
