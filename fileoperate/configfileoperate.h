#pragma once
// The external-flash list flash_id.json, and the JSON-file test of the layout readers.
#include <QMap>
#include <QString>

#include <cstdint>
#include <string>

#include "fileoperate/fileoperatebase.h"

struct exflashInfo {
    std::string name;
    std::string id;
    uint32_t size = 0;       // KB
    uint32_t eraseTime = 0;  // whole seconds
};

class vzConfigFileOperate : public fileOperateBase {
public:
    ~vzConfigFileOperate() override = default;

    // An existing file with the suffix json.
    bool checkFile(QString path);
    // Empties map, then fills it from the JSON array at path, one record per "id".
    bool getExFlashInfo(QMap<std::string, exflashInfo>& map, QString path);
};
