// Port auto-detection in virtual time.
#include "serialfixture.h"

namespace {

class DetectTest : public SerialTest
{
protected:
    // Passes made so far: every pass starts with its 10 ms pause.
    unsigned int passes() const { return clock.countSleeps(CUsart::DETECT_PAUSE_MS); }
};

TEST_F(DetectTest, NoPortMeansExactlyOneThousandPasses)
{
    std::vector<std::string> names = {"stale"};
    EXPECT_EQ(usart->getComsAutoDetect(names, BAUD, 0, 8, 1, 0), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(passes(), 1000u);
    EXPECT_EQ(lister->calls, 1u);
    EXPECT_EQ(clock.now, 10000u);
    EXPECT_TRUE(log.contains("auto detect uart port finish"));
}

// The list is read once per call; every port on it is tried in the first pass,
// in the order listed, and the passes and pauses run on to the end.
TEST_F(DetectTest, TheListIsReadOncePerCallAndEachPortTriedOnce)
{
    addChip(CHIP_TARVEX, "ttySIM2");
    addChip(CHIP_TARVEX, "ttySIM0");
    // A port behind which nothing answers.
    line->port("ttySIM1").script = [](const Bytes&, int) { return std::vector<Chunk>(); };
    // Pass in which each read of the list happens.
    std::vector<unsigned int> readInPass;
    lister->list = [&] {
        readInPass.push_back(passes());
        return QStringList{"ttySIM2", "ttySIM1", "ttySIM0"};
    };
    std::vector<unsigned int> openedInPass;
    for (const char* name : {"ttySIM2", "ttySIM1", "ttySIM0"})
        line->port(name).onOpen = [&] { openedInPass.push_back(passes()); };

    std::vector<std::string> names;
    EXPECT_EQ(usart->getComsAutoDetect(names, BAUD, 0, 8, 1, 0), 0);
    // Read once before the first pass; the other reads are each attempt's check of
    // its own port name.
    EXPECT_EQ(readInPass, (std::vector<unsigned int>{0, 1, 1, 1}));
    EXPECT_EQ(names, (std::vector<std::string>{"ttySIM2", "ttySIM0"}));
    EXPECT_EQ(openedInPass, (std::vector<unsigned int>{1, 1, 1}));
    EXPECT_EQ(passes(), 1000u);
    for (const char* name : {"ttySIM2", "ttySIM1", "ttySIM0"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(line->port(name).openBauds.size(), 1u) << "each port is tried once";
        EXPECT_EQ(line->port(name).closes, 1u) << "every attempt closes its port";
    }
    EXPECT_FALSE(usart->isOpen());
    EXPECT_TRUE(log.contains("uart port invalid: ttySIM1"));
    EXPECT_TRUE(log.contains("uart port: ttySIM0"));
    EXPECT_TRUE(log.contains("disconnect port: ttySIM2"));

    // A new call reads the list again and tries the port that failed again.
    readInPass.clear();
    EXPECT_EQ(usart->getComsAutoDetect(names, BAUD, 0, 8, 1, 0), 0);
    EXPECT_EQ(readInPass, (std::vector<unsigned int>{1000, 1001, 1001, 1001}));
    EXPECT_EQ(line->port("ttySIM1").openBauds.size(), 2u);
    EXPECT_EQ(names, (std::vector<std::string>{"ttySIM2", "ttySIM0"}));
    EXPECT_EQ(passes(), 2000u);
}

}
