#pragma once
// Typed getters on a JSON object. Each returns false and leaves the output alone when
// the value is no object, the key is missing or null, or the member has another kind.
// None of them throws.
#include <json/json.h>

#include <string>

class CJSonReader {
public:
    static bool GetObjectString(const Json::Value& obj, const std::string& key, std::string& out);
    static bool GetObjectInt(const Json::Value& obj, const std::string& key, int& out);
    // A string holding a hexadecimal number (leading blanks, sign and 0x allowed);
    // text without hex digits at its start, or a number beyond 64 bits, gives false.
    static bool GetObjectHex(const Json::Value& obj, const std::string& key, unsigned long& out);
    static bool GetObjectLong(const Json::Value& obj, const std::string& key, unsigned long& out);
    static bool GetObjectBool(const Json::Value& obj, const std::string& key, bool& out);
};
