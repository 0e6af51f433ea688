/*
 * Reads the external-flash list: getExFlashInfo tests the path with checkFile (an existing file
 * with suffix json), reads it whole, parses it as JSON and turns each array element into an
 * exflashInfo keyed by its id.
 */
#include "configfileoperate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <glog/logging.h>

bool vzConfigFileOperate::checkFile(QString path)
{
    if (!checkFileExist(path.toUtf8().toStdString(), "json")) {
        LOG(ERROR) << "not json file, or did not exist";
        return false;
    }
    return true;
}

bool vzConfigFileOperate::getExFlashInfo(QMap<std::string, exflashInfo>& map, QString path)
{
    // The map is emptied first, so every false return leaves it empty.
    map.clear();
    if (path.isEmpty()) {
        LOG(ERROR) << "file null";
        return false;
    }
    if (!checkFile(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    file.close();

    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError) {
        LOG(ERROR) << "get config info err code: " << int(err.error) << " "
                   << err.errorString().toUtf8().constData();
        return false;
    }
    // A valid document that is not an array, such as an object, gives an empty map and still
    // returns true.
    if (!doc.isArray())
        return true;

    for (const QJsonValue& v : doc.array()) {
        const QJsonObject o = v.toObject();
        exflashInfo e;
        e.name = o.value(QStringLiteral("name")).toString().toUtf8().toStdString();
        e.id = o.value(QStringLiteral("id")).toString().toUtf8().toStdString();
        e.size = uint32_t(o.value(QStringLiteral("size")).toInt(0));
        // A size of 4 with unit "M" becomes 4096 KB; any other unit leaves the number as is, and a
        // missing size gives 0.
        if (o.value(QStringLiteral("unit")).toString() == QLatin1String("M"))
            e.size *= 1024;
        // "4s": the trailing unit letter is dropped, not interpreted.
        QString erase = o.value(QStringLiteral("eraseTime")).toString();
        erase.chop(1);
        bool ok = false;
        const int seconds = erase.toInt(&ok, 10);
        // "4s" becomes "4" and then 4; a missing or number-less value such as "s" fails to parse
        // and gives 0.
        e.eraseTime = ok ? uint32_t(seconds) : 0;
        // QMap::insert replaces, so of two records with the same id the later wins; a non-object
        // element becomes a record under an empty id.
        map.insert(e.id, e);
    }
    return true;
}
