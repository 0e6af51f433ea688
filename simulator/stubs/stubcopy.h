#ifndef TARVEX_SIM_STUBCOPY_H
#define TARVEX_SIM_STUBCOPY_H

// The stub start reads the DFU stub files from the working folder: the build's
// chip folders are laid out there first (files already there are replaced).
// TARVEX_STUB_DIR and this header's folder come with tarvex_use_stubs().

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

inline bool copyStubFolders(const QString& to)
{
    const QString from = QStringLiteral(TARVEX_STUB_DIR);
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        if (!QFile::copy(file, target))
            return false;
    }
    return true;
}

#endif
