#ifndef TARVEX_SERIAL_LOGTEXT_H
#define TARVEX_SERIAL_LOGTEXT_H

#include <QString>

#include <string>

// Port names and paths as the log writes them.
inline std::string u8(const QString& s)
{
    return s.toUtf8().toStdString();
}

#endif
