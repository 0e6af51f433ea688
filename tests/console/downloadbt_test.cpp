// downloadBT on a simulated TarvexIIbt chip: the power-control bytes and the
// image (patched or not) that reach the Bluetooth core, every console block
// and the argument checks that keep the probe closed.
#include "consolechip.h"

namespace {

// Fragments of the console's output, joined per row so that each test compares stdout exactly.
const std::string SEP = "--------------------------------------\n";
const std::string SYNTAX_HELP = "correct syntax:  <Power Ctrl:GPIOType-GPIOPin-GPIOLevel>\n";
const std::string TYPE_HELP = "GPIO Type : NORMAL, MSIO, AON or NONE\n";
const std::string PIN_HELP = "GPIO Pin  : GPIO_0, GPIO_1......GPIO_33\n";
const std::string LEVEL_HELP = "GPIO Level: HIGH, LOW or H, L\n";
const std::string EXAMPLES = "e.g.: NORMAL-GPIO_2-HIGH\ne.g.: MSIO-GPIO_3-HIGH\ne.g.: AON-GPIO_2-LOW\n";
const std::string HINT_END = "if did not enable power ctrl use: NONE or NONE-NONE-NONE\n\n";
const std::string FAILED = "download failed.\n";
const std::string SUCCESS = "download success.\n";
// The block printed when the pin part is not in GPIO_<number> form.
const std::string PIN_BLOCK = SEP + "GPIOPin error!\n" + SYNTAX_HELP + PIN_HELP + EXAMPLES + HINT_END;

// Tags of the NVDS list entries: the device name sits under 0xCF10 and the six address bytes under
// 0xCF11.
constexpr uint16_t TAG_NAME = 0xCF10;
constexpr uint16_t TAG_ADDRESS = 0xCF11;
constexpr size_t FLASH_256K = 262144;
// The NVDS area is the last 16 KiB of a 256 KiB flash, and its list starts after the 8-byte
// header: 262144 - 16384 + 8 = 245768.
constexpr size_t LIST_START = FLASH_256K - 16384 + 8;

// An entry is the tag and the value length, each two bytes little-endian, then the value. For
// example, "xy" under 0x1234 becomes 34 12 02 00 78 79.
Bytes entry(uint16_t tag, const Bytes& value)
{
    Bytes e = {static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
               static_cast<unsigned char>(value.size()), static_cast<unsigned char>(value.size() >> 8)};
    e.insert(e.end(), value.begin(), value.end());
    return e;
}

// a is taken by value, so the left operand is not changed while lists are built.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A core image for a 256 KiB flash: NVDS header at the last 16 KiB, then `list`.
Bytes btImage(const Bytes& list)
{
    // A repeating pattern fills the body, so shifted or misplaced bytes show in the comparisons.
    Bytes img(FLASH_256K, 0);
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = static_cast<unsigned char>(i * 13 + 5);
    img[0x119] = 0xF8;  // flash-size code 0
    const std::string header = "QM771402";
    std::copy(header.begin(), header.end(), img.begin() + FLASH_256K - 16384);
    // Everything after the header reads 0xFF, like erased flash, before the list is laid in.
    std::fill(img.begin() + LIST_START, img.end(), 0xFF);
    std::copy(list.begin(), list.end(), img.begin() + LIST_START);
    return img;
}

class DownloadBT : public ConsoleChip
{
protected:
    // Every test starts on a TarvexIIbt chip, with core.bin in the working directory holding the
    // unpatched image.
    void SetUp() override
    {
        ConsoleChip::SetUp();
        useChip(CHIP_TARVEX2BT);
        writeFile("core.bin", image);
    }
    // Events and sleeps are cleared first, so the checks see only this run. The "default" name and
    // address leave the image unpatched.
    int download(const std::string& power, const std::string& name = "default",
                 const std::string& address = "default", const std::string& start = "0x1000")
    {
        simprobe::clearEvents();
        sleeps.clear();
        return run({"downloadBT", "core.bin", start, power, name, address});
    }
    // Copies n bytes of the simulated core's flash from offset at; at+n must stay within its size.
    Bytes btFlash(size_t at, size_t n) const
    {
        const Bytes& bt = simprobe::chip()->btFlash();
        return Bytes(bt.begin() + at, bt.begin() + at + n);
    }
    // No Open event means the command failed before it reached the probe.
    bool probeUntouched() const { return eventsOf(simprobe::Event::Open).empty(); }

    // The unknown tag 0x1234 between the two patched entries must survive patching as it is.
    const Bytes list = entry(TAG_NAME, text("old-name")) + entry(0x1234, text("xy")) +
                       entry(TAG_ADDRESS, {1, 2, 3, 4, 5, 6});
    const Bytes image = btImage(list);
};

TEST_F(DownloadBT, PowerControlReachesTheCore)
{
    const struct {
        const char* power;
        std::string lines;
        // The rows show the three bytes as port, pin and level, with 255 in all three when power
        // control is off. Normal pins go sixteen to a port: GPIO_20 gives 20/16=1 and 20%16=4, so
        // {1,4,0}.
        std::array<uint8_t, 3> pin;
    } rows[] = {
        {"AON-GPIO_2-low", "GPIOLevel: low\nGPIOPin  : GPIO_2\nGPIOType : AON\n", {3, 2, 0}},
        {"none", "power contrl:NONE\n", {255, 255, 255}},
        {"NoNe", "power contrl:NONE\n", {255, 255, 255}},
        {"NONE-GPIO_2-FOO", "power contrl:NONE\n", {255, 255, 255}},
        {"NORMAL-none-HIGH", "power contrl:NONE\n", {255, 255, 255}},
        {"NORMAL-GPIO_2-HIGH-X", "GPIOLevel: HIGH\nGPIOPin  : GPIO_2\nGPIOType : NORMAL\n", {0, 2, 1}},
        {"msio-GPIO_3-H", "GPIOLevel: H\nGPIOPin  : GPIO_3\nGPIOType : MSIO\n", {4, 3, 1}},
        // Upper normal pins reach the chip in its own numbering.
        {"normal-gpio_20-L", "GPIOLevel: L\nGPIOPin  : GPIO_20\nGPIOType : NORMAL\n", {1, 4, 0}},
        {"NORMAL-GPIO_33-l", "GPIOLevel: l\nGPIOPin  : GPIO_33\nGPIOType : NORMAL\n", {2, 1, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.power);
        // The core's flash is erased before each row, so the image check cannot pass on bytes a
        // previous row left.
        simprobe::chip()->btFlash().assign(simprobe::chip()->btFlash().size(), 0xFF);
        EXPECT_EQ(download(row.power), 0) << log.all();
        ASSERT_EQ(out.compare(0, row.lines.size(), row.lines), 0) << out;
        EXPECT_EQ(out.substr(out.size() - SUCCESS.size()), SUCCESS);
        EXPECT_EQ(simprobe::chip()->btPowerPin(), row.pin);
        // Unpatched: the image as it is, at the start address.
        EXPECT_EQ(btFlash(0x1000, image.size()), image);
        // Each successful download waits exactly one 2000 ms sleep on the virtual clock.
        EXPECT_EQ(sleepsOf(2000), 1u);
        EXPECT_FALSE(simprobe::isOpen());
    }
}

// The pin rows show NORMAL taking GPIO_2 to GPIO_33, while MSIO and AON take GPIO_0 to GPIO_7. The
// parts that were parsed are echoed, level first, before the error block.
TEST_F(DownloadBT, PowerControlErrorBlocks)
{
    const std::string normalPin = SEP + "GPIOPin error!\nGPIO Pin  : GPIO_2, GPIO_3......GPIO_33\n" +
                                  "if GPIOType is NORMAL, did not use GPIO_0, GPIO_1. the input pin is ";
    const std::string shortPin = SEP + "GPIOPin error!\nGPIO Pin  : GPIO_0, GPIO_1......GPIO_7\nthe input pin is ";
    const struct {
        const char* power;
        std::string out;
    } rows[] = {
        {"NORMAL-GPIO_1-HIGH", "GPIOLevel: HIGH\nGPIOPin  : GPIO_1\nGPIOType : NORMAL\n" + normalPin +
                                   "GPIOPin  : GPIO_1\n" + HINT_END},
        {"NORMAL-GPIO_34-HIGH", "GPIOLevel: HIGH\nGPIOPin  : GPIO_34\nGPIOType : NORMAL\n" + normalPin +
                                    "GPIOPin  : GPIO_34\n" + HINT_END},
        // The whole number counts: 258 is not pin 2.
        {"NORMAL-GPIO_258-HIGH", "GPIOLevel: HIGH\nGPIOPin  : GPIO_258\nGPIOType : NORMAL\n" + normalPin +
                                     "GPIOPin  : GPIO_258\n" + HINT_END},
        {"msio-GPIO_8-h", "GPIOLevel: h\nGPIOPin  : GPIO_8\nGPIOType : MSIO\n" + shortPin + "GPIOPin  : GPIO_8\n" +
                              HINT_END},
        {"AON-GPIO_264-low", "GPIOLevel: low\nGPIOPin  : GPIO_264\nGPIOType : AON\n" + shortPin +
                                 "GPIOPin  : GPIO_264\n" + HINT_END},
        {"NORMAL-GPIO_2", SEP + "Power Ctrl error!\n" + SYNTAX_HELP + TYPE_HELP + PIN_HELP + LEVEL_HELP + EXAMPLES +
                              HINT_END},
        {"", SEP + "Power Ctrl error!\n" + SYNTAX_HELP + TYPE_HELP + PIN_HELP + LEVEL_HELP + EXAMPLES + HINT_END},
        {"FOO-GPIO_2-H", SEP + "GPIOType error!\n" + SYNTAX_HELP + TYPE_HELP + EXAMPLES + HINT_END},
        {"NORMAL-GPIO2-HIGH", PIN_BLOCK},
        {"NORMAL-GPIO_2-MID", "GPIOLevel: MID\n" + SEP + "GPIOLevel error!\n" + SYNTAX_HELP + LEVEL_HELP + EXAMPLES +
                                  HINT_END},
        {"AON-GPIO_x-H", "GPIOLevel: H\nGPIOPin  :x\n" + PIN_BLOCK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.power);
        EXPECT_EQ(download(row.power), -1);
        // Every failure ends with the failed line and returns -1.
        EXPECT_EQ(out, row.out + FAILED);
        EXPECT_TRUE(probeUntouched());
    }
}

TEST_F(DownloadBT, ArgumentChecksComeBeforeTheProbe)
{
    // A command needs six or seven words, a hex start address aligned to 4K, a name of at most 32
    // bytes and an address of 1 to 12 hex digits.
    const std::string syntax = SEP + "syntax error!\n" +
                               "correct syntax:downloadBT <file path> <start address(hex)> "
                               "<Power Ctrl:GPIOType-GPIOPin-GPIOLevel> <name> <address(hex)> <S/N(optional)>\n";
    const std::string none = "power contrl:NONE\n";
    const std::string nameLong = none + SEP + "the length of name should less than 32 bytes!\n";
    const std::string addressLong = none + SEP + "the length of address should less than 6 bytes!\n";
    const std::string addressDigits = none + SEP + "the address should be 1 to 12 hexadecimal digits!\n";
    const std::string e16(16, 'x');
    std::string twoByteChars;
    // Seventeen characters are within 32, but their 34 UTF-8 bytes are not, and the name rule
    // counts bytes.
    for (int i = 0; i < 17; ++i)
        twoByteChars += "\xC3\xA9";  // 17 characters, 34 bytes
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {"five words", {"downloadBT", "core.bin", "0x1000", "none", "default"}, syntax},
        {"eight words", {"downloadBT", "core.bin", "0x1000", "none", "default", "default", "1", "2"}, syntax},
        {"start not hex", {"downloadBT", "core.bin", "0x10g0", "none", "default", "default"}, syntax},
        {"start off 4K",
         {"downloadBT", "core.bin", "0x1800", "none", "default", "default"},
         SEP + "start address error!\ncorrect syntax:  <start address(hex)> download start address should align(4K).\n"},
        {"name 33", {"downloadBT", "core.bin", "0", "none", std::string(33, 'n'), "default"}, nameLong},
        {"name 34 UTF-8 bytes", {"downloadBT", "core.bin", "0", "none", twoByteChars, "default"}, nameLong},
        {"address 13", {"downloadBT", "core.bin", "0", "none", "default", "0x1122334455667"}, addressLong},
        {"address prefix only", {"downloadBT", "core.bin", "0", "none", "default", "0x"}, addressDigits},
        {"address not hex", {"downloadBT", "core.bin", "0", "none", "default", "12G4"}, addressDigits},
        {"serial not a number", {"downloadBT", "core.bin", "0", "none", "default", "default", "12a"}, none},
        {"image missing", {"downloadBT", "none.bin", "0", "none", "dev", "default"},
         none + SEP + "update name,address failed!\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        simprobe::clearEvents();
        EXPECT_EQ(run(row.args), -1);
        EXPECT_EQ(out, row.out + FAILED);
        EXPECT_TRUE(probeUntouched());
    }
    // No row gets far enough to create the temp folder beside the program.
    EXPECT_FALSE(QFileInfo::exists(work.filePath("prog/temp")));
}

// A name of exactly 32 bytes is accepted. The address is stored little-endian and zero-padded to
// six bytes: 0x112233445566 becomes 66 55 44 33 22 11, and 0XaB becomes AB 00 00 00 00 00.
TEST_F(DownloadBT, PatchedNameAndAddressReachTheBtFlash)
{
    std::string utf8Name;
    for (int i = 0; i < 16; ++i)
        utf8Name += "\xC3\xA9";  // 32 bytes
    const struct {
        std::string name;
        std::string address;
        Bytes nameBytes;
        Bytes addressBytes;
    } rows[] = {
        {std::string(32, 'n'), "0x112233445566", text(std::string(32, 'n')), {0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {utf8Name, "0XaB", text(utf8Name), {0xAB, 0, 0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(download("none", row.name, row.address, "0"), 0) << log.all();
        EXPECT_EQ(out.substr(out.size() - SUCCESS.size()), SUCCESS);
        // The expected image is the original with its NVDS list rebuilt from the patched entries
        // over 0xFF. The start address "0" lines flash offset 0 up with image offset 0.
        Bytes expected = image;
        const Bytes patched = entry(TAG_NAME, row.nameBytes) + entry(0x1234, text("xy")) +
                              entry(TAG_ADDRESS, row.addressBytes);
        std::fill(expected.begin() + LIST_START, expected.end(), 0xFF);
        std::copy(patched.begin(), patched.end(), expected.begin() + LIST_START);
        EXPECT_EQ(btFlash(0, expected.size()), expected);
    }
    // The user's image is left as it was; the copies stay in the program's temp folder.
    QFile f(work.filePath("core.bin"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray kept = f.readAll();
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), image);
    EXPECT_FALSE(QDir(work.filePath("prog/temp")).entryList(QDir::Files).isEmpty());
}

// Families 0, 1 and 2 echo the power setting and then refuse the core image without downloading.
TEST_F(DownloadBT, OnlyTheTarvexIIFamilyTakesACoreImage)
{
    for (int family : {0, 1, 2}) {
        SCOPED_TRACE(family);
        useChip(family);
        EXPECT_EQ(download("none"), -1);
        EXPECT_EQ(out, "power contrl:NONE\nchip did not support download BT firmware.\n" + FAILED);
    }
}

}  // namespace
