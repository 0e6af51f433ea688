#pragma once
// Byte-order and byte-array helpers on Qt arrays.
#include <QByteArray>
#include <QObject>
#include <QString>

enum DATA_ORDER : int {
    LITTLE_ENDIAN_ORDER = 0,  // least significant byte first
    BIG_ENDIAN_ORDER = 1,     // most significant byte first
};

class CUtil : public QObject {
    Q_OBJECT
public:
    // First four bytes as a 32-bit value; shorter arrays and unknown orders give 0.
    static unsigned int byteAraryToInt(QByteArray a, DATA_ORDER o);
    // First two bytes, little-endian only; anything else gives 0.
    static unsigned short byteAraryToShort(QByteArray a, DATA_ORDER o);
    // Up to 8 bytes into v (0 success; -1 for a longer array, v untouched, or an unknown order, v = 0).
    static int arrayToValue(DATA_ORDER o, QByteArray a, unsigned long& v);
    // `count` bytes of value in the given order; bytes beyond the eighth are 0. A count no
    // array can hold (2^31 or more) gives an empty array.
    static QByteArray valueToArray(DATA_ORDER o, unsigned long value, unsigned int count);
    // Exactly n bytes: a's first bytes, zero-padded.
    static QByteArray toStandardArray(QByteArray a, int n);
    static int cmpArray(const QByteArray& a, const QByteArray& b);
    // n = 1 reverses the whole text; n > 1 reverses each group of n characters; a length that is no multiple of n gives "reverseString".
    static QString reverseString(const QString& s, int n);
    // A number in lo..hi-1 from Qt's weak generator: never for key material.
    static int generateRandom(int lo, int hi);
};
