/*
 * Gives the running program's folder: a test override wins while set, even when empty; otherwise
 * Qt's application folder, or the folder of the /proc/self/exe link target when no application
 * object exists, else the empty text.
 */
#include "programdir.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
bool g_overridden = false;
QString g_override;
}  // namespace

QString programDir()
{
    if (g_overridden)
        return g_override;
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object Qt cannot tell; the kernel can.
    QFileInfo exe(QStringLiteral("/proc/self/exe"));
    QString target = exe.symLinkTarget();
    return target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
}

void overrideProgramDir(const QString& dir)
{
    g_overridden = true;
    g_override = dir;
}

void clearProgramDirOverride()
{
    g_overridden = false;
    g_override.clear();
}
