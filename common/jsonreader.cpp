/*
 * Implements the typed JSON getters on one lookup helper that refuses non-objects, missing keys
 * and null members. Each getter then checks the member's kind before converting, and writes its
 * output only after every check passes.
 */
#include "jsonreader.h"

#include <cerrno>
#include <cstdlib>

namespace {
// The member, or null when the value is no object or lacks the key; never adds the key.
const Json::Value* member(const Json::Value& obj, const std::string& key)
{
    if (!obj.isObject())
        return nullptr;
    // find takes a pointer range, so the key is matched by its full length and nothing is
    // inserted.
    const Json::Value* v = obj.find(key.data(), key.data() + key.size());
    if (!v || v->isNull())
        return nullptr;
    return v;
}
}  // namespace

bool CJSonReader::GetObjectString(const Json::Value& obj, const std::string& key, std::string& out)
{
    const Json::Value* v = member(obj, key);
    if (!v || !v->isString())
        return false;
    out = v->asString();
    return true;
}

bool CJSonReader::GetObjectInt(const Json::Value& obj, const std::string& key, int& out)
{
    const Json::Value* v = member(obj, key);
    if (!v || !v->isInt())
        return false;
    out = v->asInt();
    return true;
}

bool CJSonReader::GetObjectHex(const Json::Value& obj, const std::string& key, unsigned long& out)
{
    std::string text;
    if (!GetObjectString(obj, key, text))
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // errno is cleared first because strtoul only sets it on failure; ERANGE marks a value beyond
    // unsigned long.
    errno = 0;
    unsigned long value = std::strtoul(begin, &end, 16);
    // end equal to begin means no digits were read; text after the digits is accepted, so "1Fzz"
    // gives 0x1F.
    if (end == begin || errno == ERANGE)
        return false;
    out = value;
    return true;
}

bool CJSonReader::GetObjectLong(const Json::Value& obj, const std::string& key, unsigned long& out)
{
    const Json::Value* v = member(obj, key);
    if (!v || !v->isUInt64())
        return false;
    out = v->asUInt64();
    return true;
}

bool CJSonReader::GetObjectBool(const Json::Value& obj, const std::string& key, bool& out)
{
    const Json::Value* v = member(obj, key);
    if (!v || !v->isBool())
        return false;
    out = v->asBool();
    return true;
}
