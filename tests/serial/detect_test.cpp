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
    EXPECT_EQ(lister->calls, 1000u);
    EXPECT_EQ(clock.now, 10000u);
    EXPECT_TRUE(log.contains("auto detect uart port finish"));
}

TEST_F(DetectTest, PortsAreTriedOnceInThePassTheyAppear)
{
    addChip(CHIP_TARVEX, "ttySIM0");
    // A port behind which nothing answers.
    line->port("ttySIM1").script = [](const Bytes&, int) { return std::vector<Chunk>(); };
    lister->list = [this] {
        QStringList names{"ttySIM1"};
        if (passes() >= 500)
            names << "ttySIM0";
        return names;
    };
    unsigned int foundInPass = 0;
    SimLine::Port& answering = line->port("ttySIM0");
    answering.onOpen = [&] { foundInPass = passes(); };
    std::vector<std::string> names;
    EXPECT_EQ(usart->getComsAutoDetect(names, BAUD, 0, 8, 1, 0), 0);
    ASSERT_EQ(answering.openBauds.size(), 1u);
    EXPECT_EQ(foundInPass, 500u);
    EXPECT_EQ(names, (std::vector<std::string>{"ttySIM0"}));
    EXPECT_EQ(passes(), 1000u);
    EXPECT_EQ(line->port("ttySIM1").openBauds.size(), 1u) << "a port that failed is not tried again";
    EXPECT_EQ(line->port("ttySIM1").closes, 1u) << "a failed attempt closes its port";
    EXPECT_EQ(answering.closes, 1u);
    EXPECT_FALSE(usart->isOpen());
    EXPECT_TRUE(log.contains("uart port invalid: ttySIM1"));
    EXPECT_TRUE(log.contains("uart port: ttySIM0"));
    EXPECT_TRUE(log.contains("disconnect port: ttySIM0"));
}

// Answering ports come back in the order of the list; a new call tries again a port
// that failed in the last one.
TEST_F(DetectTest, OrderOfTheListAndANewCallTriesAgain)
{
    addChip(CHIP_TARVEX, "ttySIM2");
    addChip(CHIP_TARVEX, "ttySIM0");
    line->port("ttySIM1").script = [](const Bytes&, int) { return std::vector<Chunk>(); };
    lister->list = [] { return QStringList{"ttySIM2", "ttySIM1", "ttySIM0"}; };
    std::vector<std::string> names;
    for (unsigned int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(usart->getComsAutoDetect(names, BAUD, 0, 8, 1, 0), 0);
        EXPECT_EQ(names, (std::vector<std::string>{"ttySIM2", "ttySIM0"}));
        for (const char* name : {"ttySIM2", "ttySIM1", "ttySIM0"})
            EXPECT_EQ(line->port(name).openBauds.size(), call) << name << " is tried once per call";
        EXPECT_EQ(passes(), 1000u * call);
    }
}

}
