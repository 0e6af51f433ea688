// Numbered batch copies of the eFuse key image: progress lines, and copies that differ
// from the base only in their Data key and CRC.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mintkeytest.h"

using namespace mktest;

namespace {

// The eFuse key image is 172 bytes, and its Data key is the last 32 of them, from offset 140.
constexpr size_t IMAGE_SIZE = 172;
constexpr size_t DATA_KEY = 140;

// Numbered copies start at 2; the unnumbered Encrypt_key_info.bin serves as copy 1.
std::string copyName(uint32_t i)
{
    return std::to_string(i) + "_Encrypt_key_info.bin";
}

TEST(BatchImages, ProgressLinesAndCopies)
{
    struct Case {
        uint32_t count;
        std::string progress;
    };
    std::string progress250;
    // Each line is an integer percentage of the copies done. For 250 copies, copy 2 gives 100 × 2
    // / 250 = 0, so the first line is "0%", and copy 250 gives "100%". For 3 copies, copy 2 gives
    // 200 / 3 = 66.
    for (uint32_t i = 2; i <= 250; i += 2)   // step 2: only even copies report
        progress250 += std::to_string(100 * i / 250) + "%\n";
    const Case cases[] = {
        {2, "100%\n"},
        {3, "66%\n100%\n"},
        {250, progress250},
    };
    ASSERT_EQ(progress250.substr(0, 3), "0%\n");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        WorkDir wd;
        writeText(wd.file("p.json"), productJson(BASE_MEMBERS));
        const Result r = wd.run({"-a", "p.json", "-o", "out", "-s", "ecdsa", "-b", std::to_string(c.count)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.progress + "successfully\n");
        // The folder holds the seven product files plus count − 1 numbered copies.
        EXPECT_EQ(listDir(wd.file("out")).size(), 7u + c.count - 1);

        const Bytes base = readFile(wd.file("out/Encrypt_key_info.bin"));
        ASSERT_EQ(base.size(), IMAGE_SIZE);
        // The set starts with the base's Data key, so a copy that repeats it, or repeats another
        // copy's key, fails the insert.
        std::set<Bytes> dataKeys = {Bytes(base.begin() + DATA_KEY, base.end())};
        for (uint32_t i = 2; i <= c.count; ++i) {
            const std::string path = wd.file("out/" + copyName(i));
            const Bytes copy = readFile(path);
            ASSERT_EQ(copy.size(), IMAGE_SIZE) << i;
            EXPECT_EQ(modeOf(path), 0600u) << i;
            // The first four bytes hold the copy's own CRC, so each new Data key needs a new CRC.
            EXPECT_EQ(le32(copy, 0), imageCrc(copy)) << i;
            EXPECT_TRUE(std::equal(copy.begin() + 4, copy.begin() + DATA_KEY, base.begin() + 4)) << i;
            const Bytes dataKey(copy.begin() + DATA_KEY, copy.end());
            // Each 32-bit little-endian word of the key carries a 16-bit value, so its upper two
            // bytes are zero.
            for (size_t w = 0; w < 32; w += 4) {
                EXPECT_EQ(dataKey[w + 2], 0) << i;
                EXPECT_EQ(dataKey[w + 3], 0) << i;
            }
            EXPECT_TRUE(dataKeys.insert(dataKey).second) << "Data key repeated in copy " << i;
        }
        EXPECT_FALSE(exists(wd.file("out/" + copyName(c.count + 1))));
        EXPECT_FALSE(exists(wd.file("out/" + copyName(1))));
    }
}

} // namespace
