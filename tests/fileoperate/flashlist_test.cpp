// The external-flash list flash_id.json.
#include "fileoperate/configfileoperate.h"
#include "testsupport.h"

namespace {

class FlashListTest : public FileTest {
protected:
    // Writes the JSON under the given name and reads it into the shared map, returning the
    // reader's result.
    bool load(const QByteArray& json, const QString& name = "flash_id.json")
    {
        writeFile(path(name), json);
        return op.getExFlashInfo(map, path(name));
    }
    // One line per record, in map (id) order.
    std::string render() const
    {
        // Lines follow QMap key order, so the empty id sorts first. Each line shows key, name, id,
        // size and erase time.
        std::string s;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            s += it.key() + "|" + it->name + "|" + it->id + "|" + std::to_string(it->size) + "|" +
                 std::to_string(it->eraseTime) + "\n";
        return s;
    }

    vzConfigFileOperate op;
    QMap<std::string, exflashInfo> map;
    LogCapture log;
};

TEST_F(FlashListTest, ShippedListHoldsTheSimulatedChipsFlashes)
{
    ASSERT_TRUE(op.getExFlashInfo(map, TARVEX_CONFIG_DIR "/flash_id.json"));
    EXPECT_EQ(render(),
              "5A4014|TVX-IF08 internal flash|5A4014|1024|4\n"
              "5A6016|TVX-SQ32 external flash|5A6016|4096|4\n");
}

TEST_F(FlashListTest, FieldRules)
{
    // Size is multiplied by 1024 only for unit "M" exactly, so 2 M gives 2048 while 2 m stays 2;
    // text "64" and 1.5 give 0. eraseTime keeps a number only from text such as "200s"; "3",
    // "1200ms" and 30 all give 0.
    ASSERT_TRUE(load(R"([
        {"name": "a", "id": "01", "size": 2, "unit": "M", "eraseTime": "200s"},
        {"name": "b", "id": "02", "size": 2, "unit": "m", "eraseTime": "3"},
        {"name": "c", "id": "03", "size": "64", "eraseTime": "1200ms"},
        {"name": "d", "id": "04", "size": 8, "eraseTime": 30},
        {"name": "e", "id": "05", "size": 1.5},
        {"name": "first", "id": "06", "size": 1},
        {"name": "second", "id": "06", "size": 2},
        {"name": "no id", "eraseTime": "7s"},
        42
    ])"));
    // For duplicate id 06 the later record wins. The record without an id also went under the
    // empty key and was replaced, since its name and its 7 s are gone.
    EXPECT_EQ(render(),
              "|||0|0\n"  // the element that is no object, stored last under the empty id
              "01|a|01|2048|200\n"
              "02|b|02|2|0\n"
              "03|c|03|0|0\n"
              "04|d|04|8|0\n"
              "05|e|05|0|0\n"
              "06|second|06|2|0\n");
}

TEST_F(FlashListTest, ObjectDocumentGivesAnEmptyList)
{
    // A stale entry shows that a top-level object clears the map rather than merging into it.
    map.insert("old", exflashInfo());
    EXPECT_TRUE(load(R"({"name": "a", "id": "01"})"));
    EXPECT_TRUE(map.isEmpty());
    EXPECT_EQ(log.count(google::GLOG_ERROR), 0);
}

TEST_F(FlashListTest, RefusedFiles)
{
    EXPECT_FALSE(load(R"([{"id": "01"}])", "flash_id.txt"));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "not json file, or did not exist"));
    EXPECT_FALSE(op.getExFlashInfo(map, path("none.json")));
    // An empty path is refused and logged with its own message.
    EXPECT_FALSE(op.getExFlashInfo(map, QString()));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "file null"));

    LogCapture l;
    EXPECT_FALSE(load(R"([{"id": "01", "size": 2,]])"));
    EXPECT_TRUE(map.isEmpty());
    EXPECT_TRUE(l.hasPrefix(google::GLOG_ERROR, "get config info err code: ")) << l.dump();
    // Bytes that are not JSON text, and an empty file, are both refused.
    EXPECT_FALSE(load(QByteArray("\xFF\xFE[", 3)));
    EXPECT_FALSE(load(QByteArray()));
}

}  // namespace
