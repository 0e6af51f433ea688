#pragma once
// eFuse layout: the named fields of a chip's eFuse, loaded from a JSON layout file, filled
// from bytes read off the chip and printed as a five-column table.
#include <QString>
#include <QVector>

#include <cstdint>

// One field (byte offset and length), or one bit field of a field (bit offset and length).
class efuseConfigInfo {
public:
    efuseConfigInfo();
    efuseConfigInfo(const efuseConfigInfo& other) = default;
    efuseConfigInfo& operator=(const efuseConfigInfo& other) = default;
    ~efuseConfigInfo() = default;

    // The field's row followed by one row per bit field.
    QString formatString() const;

    QString name;
    uint32_t offset = 0;
    uint32_t length = 0;
    QString unit;
    QVector<unsigned char> value;
    QString comments;
    uint8_t display = 0;
    QVector<efuseConfigInfo> subitems;
};

class efuseInfo {
public:
    efuseInfo() = default;

    // Appends the fields of the layout file: 0 read; -1 not an existing .json file or no
    // valid JSON; -2 cannot be opened.
    int loadEfuseConfig(QString path);
    // Fills the fields' values from size bytes whose first one is eFuse byte start; always 0.
    int initEfuseLayoutValue(unsigned int start, unsigned char* data, unsigned int size);
    // Heading and the rows of every displayed field.
    QString formatEfuseLayout() const;

    QVector<efuseConfigInfo> items;
};
