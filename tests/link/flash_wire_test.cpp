// Flash operations on the wire: payload bytes, the external configuration sent
// ahead of every external operation, waits, piece splits, progress lines and
// the refusals that must keep every frame off the link.
#include "linktestutil.h"

#include "link/command.h"
#include "link/sleeper.h"

#include "chipInfo/chipinfo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Runs Command over a RecordingTransport and checks the exact frames it sends. codeOf reads the
// little-endian 16-bit code from bytes 2 and 3, and payloadOf drops a 6-byte head and a 2-byte
// tail. Replies are queued ahead with answerOk or answer and consumed in order. A ScopedSleeper
// adds each requested sleep to virtualMs, so waits are counted rather than spent. chipInfo is
// reset around every test, and tests that need a product or window set chipInfo themselves. The
// cases cover payload layouts, the external configuration sent first, piece splits and progress
// lines, download roads per product, and refusals that keep frames off the link.
unsigned int codeOf(const Bytes& frame)
{
    return frame[2] | (frame[3] << 8);
}

Bytes payloadOf(const Bytes& frame)
{
    return Bytes(frame.begin() + 6, frame.end() - 2);
}

// Gives each of the six signals type i + 1, pin 10 + i and mux i % 3, and the id 1, so every field
// appears distinctly in the configuration payload.
ExternalFlash qspiConfig()
{
    ExternalFlash c;
    c.type = SPI_TYPE::QSPI;
    const int pins[6] = {10, 11, 12, 13, 14, 15};
    Signal* wires[] = {&c.cs, &c.clk, &c.mosi_io0, &c.miso_io1, &c.io2, &c.io3};
    for (int i = 0; i < 6; ++i) {
        wires[i]->type = static_cast<int8_t>(i + 1);
        wires[i]->pin = static_cast<GPIO_PIN::type>(pins[i]);
        wires[i]->mux = static_cast<PIN_MUX::type>(i % 3);
    }
    c.id = static_cast<QSPI_ID::type>(1);
    return c;
}

// Reads as one leading byte, then six (type, pin, mux) triplets in cs, clk, mosi_io0, miso_io1,
// io2, io3 order, e.g. 01 0A 00 for cs, then the id byte: 20 bytes, the same length as the 20
// zeros sent when nothing is configured.
const char* const QSPI_BYTES = "02 01 0A 00 02 0B 01 03 0C 02 04 0D 00 05 0E 01 06 0F 02 01";

// Each test starts with chipInfo reset and cmd attached to link, and detaches it afterwards; dir
// holds input and output files for the test.
class FlashWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chipInfo::reset();
        cmd.setConnection(&link);
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        cmd.setConnection(nullptr);
        chipInfo::reset();
    }

    // Queues n accepted replies, each carrying the same data.
    void okReplies(int n, const Bytes& data = {})
    {
        for (int i = 0; i < n; ++i)
            link.answerOk(data);
    }

    // Writes content into the temporary directory and returns the path; an open failure is flagged
    // as a test failure but the path is still returned.
    QString writeFile(const std::string& name, const Bytes& content)
    {
        QString path = dir.filePath(QString::fromStdString(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(content.data()), static_cast<qint64>(content.size()));
        return path;
    }

    // i * 7 repeats every 256 bytes and i >> 8 shifts each 256-byte block, so bytes taken from the
    // wrong file offset do not match.
    static Bytes pattern(unsigned int n)
    {
        Bytes b(n);
        for (unsigned int i = 0; i < n; ++i)
            b[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
        return b;
    }

    unsigned long virtualMs = 0;
    // Adds each sleep's milliseconds to virtualMs; virtualMs is declared before clock, so it is
    // initialised first.
    ScopedSleeper clock{[this](unsigned int ms) { virtualMs += ms; }};
    RecordingTransport link;
    Command cmd;
    LogCapture log;
    QTemporaryDir dir;
};

TEST_F(FlashWire, RequestPayloads)
{
    struct Case {
        const char* name;
        std::function<int(Command&)> call;
        unsigned int code;
        const char* payload;
    };
    unsigned char area[16];
    // Payload layouts read from these cases: erase is a mode byte and a little-endian 16-bit
    // sector (F0 00 for 0xF0); program start is a flash byte, a 32-bit address and a 32-bit count
    // (C4 09 00 00 for 0x9C4); data is a flag byte, address, 16-bit length and the bytes; end is a
    // flag byte and a 32-bit checksum; read is a flash byte, address and 16-bit length. The flash
    // byte differs by type, e.g. end uses 02, 12 and 00.
    const Case cases[] = {
        {"configure", [](Command& c) { return c.cofigExternalFlash(qspiConfig()); }, 0x2A, QSPI_BYTES},
        {"erase all internal", [](Command& c) { return c.eraseAllFlash(FlashType::internal); }, 0x22, "10 00 00"},
        {"erase sector internal", [](Command& c) { return c.erasePageFlash(0xF0, 0xF0, FlashType::internal); },
         0x22, "00 F0 00"},
        {"erase sector bt", [](Command& c) { return c.erasePageFlash(0x1234, 0x1234, FlashType::bt); }, 0x22,
         "01 34 12"},
        {"start internal",
         [](Command& c) { return c.flashProgramStart(0x01004000, 0x9C4, FlashType::internal); }, 0x23,
         "00 00 40 00 01 C4 09 00 00"},
        {"start external", [](Command& c) { return c.flashProgramStart(0x1000, 16, FlashType::external); }, 0x23,
         "01 00 10 00 00 10 00 00 00"},
        {"start bt", [](Command& c) { return c.flashProgramStart(0x1000, 16, FlashType::bt); }, 0x23,
         "00 00 10 00 00 10 00 00 00"},
        {"data external",
         [](Command& c) {
             const unsigned char d[3] = {0xAA, 0xBB, 0xCC};
             return c.flashProgramFlash(0x2000, 3, d, FlashType::external);
         },
         0x24, "11 00 20 00 00 03 00 AA BB CC"},
        {"end internal", [](Command& c) { return c.flashProgramEnd(0x12345678, FlashType::internal); }, 0x25,
         "02 78 56 34 12"},
        {"end external", [](Command& c) { return c.flashProgramEnd(5, FlashType::external); }, 0x25,
         "12 05 00 00 00"},
        {"end bt", [](Command& c) { return c.flashProgramEnd(5, FlashType::bt); }, 0x25, "00 05 00 00 00"},
        {"flash id internal",
         [](Command& c) { std::string id; unsigned int s = 0; return c.getFlashId(id, s, FlashType::internal); },
         0x2B, "00"},
        {"read internal",
         [&area](Command& c) { return c.dumpFlash(0x01000100, 16, FlashType::internal, area); }, 0x21,
         "00 00 01 00 01 10 00"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        link.sent.clear();
        link.replies.clear();
        // A read reply must echo address and length and carry that many bytes, and a flash id
        // reply carries a 4-byte id and a 4-byte size; the other commands need only an accepted
        // reply.
        if (k.code == 0x21) {
            Bytes reply;
            putLe32(reply, 0x01000100);
            putLe16(reply, 16);
            reply.resize(reply.size() + 16, 0);
            link.answerOk(reply);
        } else if (k.code == 0x2B) {
            link.answerOk(Bytes(8, 0));
        } else {
            link.answerOk();
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(k.call(cmd), 0) << log.all();
        testing::internal::GetCapturedStdout();
        // Exactly one frame per call: the program start, data and end calls send no configuration
        // frame ahead of them, even for external flash.
        ASSERT_EQ(link.sent.size(), 1u);
        EXPECT_EQ(codeOf(link.sent[0]), k.code);
        EXPECT_EQ(hexText(payloadOf(link.sent[0])), k.payload);
    }
}

// Every external operation sends the kept wiring first: zeros before any
// configuration, the accepted configuration afterwards.
TEST_F(FlashWire, ExternalOperationsResendTheKeptConfiguration)
{
    struct Case {
        const char* name;
        std::function<int(Command&)> call;
        std::vector<Bytes> replies;  // after the configuration's reply
        unsigned int code;
    };
    unsigned char area[4];
    const QString file = writeFile("ext.bin", pattern(10));
    // A read reply echoing address 0x100 and length 4, carrying four 0x5A bytes.
    Bytes readReply;
    putLe32(readReply, 0x100);
    putLe16(readReply, 4);
    readReply.resize(readReply.size() + 4, 0x5A);
    // The download case needs three replies after the configuration's: a 10-byte file goes as
    // start, one data piece and end, so its second frame is 0x23.
    const Case cases[] = {
        {"erase all", [](Command& c) { return c.eraseAllFlash(FlashType::external); }, {{}}, 0x22},
        {"erase sectors", [](Command& c) { return c.erasePageFlash(1, 1, FlashType::external); }, {{}}, 0x22},
        {"dump", [&area](Command& c) { return c.dumpFlash(0x100, 4, FlashType::external, area); }, {readReply}, 0x21},
        {"flash id",
         [](Command& c) { std::string id; unsigned int s = 0; return c.getFlashId(id, s, FlashType::external); },
         {Bytes(8, 0)}, 0x2B},
        {"download",
         [&file](Command& c) { return c.downloadFlash(file, 0x1000, FlashType::external, 255, 255, 255); },
         {{}, {}, {}}, 0x23},
    };
    // The first pass runs before any configuration and the second after one accepted
    // configuration, so the kept wiring is checked in both states.
    for (bool configured : {false, true}) {
        if (configured) {
            link.answerOk();
            ASSERT_EQ(cmd.cofigExternalFlash(qspiConfig()), 0);
        }
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (configured ? " configured" : " unconfigured"));
            link.sent.clear();
            link.replies.clear();
            // The configuration's reply must come first, since every case sends the configuration
            // before its own request.
            link.answerOk();
            for (const Bytes& r : k.replies)
                link.answerOk(r);
            testing::internal::CaptureStdout();
            EXPECT_EQ(k.call(cmd), 0) << log.all();
            testing::internal::GetCapturedStdout();
            ASSERT_GE(link.sent.size(), 2u);
            EXPECT_EQ(codeOf(link.sent[0]), 0x2Au);
            // Unconfigured, the kept wiring is sent as 20 zero bytes.
            EXPECT_EQ(hexText(payloadOf(link.sent[0])), configured ? QSPI_BYTES : hexText(Bytes(20, 0)));
            EXPECT_EQ(codeOf(link.sent[1]), k.code);
        }
    }
}

TEST_F(FlashWire, RefusedConfigurationIsNotKeptAndStopsTheOperation)
{
    link.answerOk();
    ASSERT_EQ(cmd.cofigExternalFlash(qspiConfig()), 0);
    // A reply led by 0, the form these tests use for a refusal.
    link.answer(replyFrame(0x2A, {0}));
    ExternalFlash other = qspiConfig();
    other.cs.pin = GPIO_PIN::PIN3;
    EXPECT_EQ(cmd.cofigExternalFlash(other), -1);
    EXPECT_TRUE(log.hasError("cofigExternalFlash Failed!"));

    link.sent.clear();
    // The erase first resends the kept wiring; refusing it must stop the erase from being sent.
    link.answer(replyFrame(0x2A, {0}));
    EXPECT_EQ(cmd.eraseAllFlash(FlashType::external), -1);
    ASSERT_EQ(link.sent.size(), 1u);  // no erase after the refused configuration
    // The resent wiring is still the first configuration, so the refused one with cs on PIN3 was
    // not stored.
    EXPECT_EQ(hexText(payloadOf(link.sent[0])), QSPI_BYTES);
}

TEST_F(FlashWire, WholeEraseWaits)
{
    struct Case {
        FlashType::type type;
        size_t frames;
        const char* erasePayload;
        int longWaits;
    };
    // External and bt share the erase payload 11 00 00, but only external sends the configuration
    // first and uses one long wait.
    const Case cases[] = {
        {FlashType::internal, 1, "10 00 00", 0},
        {FlashType::external, 2, "11 00 00", 1},
        {FlashType::bt, 1, "11 00 00", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.type));
        link.sent.clear();
        link.longWaits = 0;
        okReplies(static_cast<int>(k.frames));
        EXPECT_EQ(cmd.eraseAllFlash(k.type), 0);
        ASSERT_EQ(link.sent.size(), k.frames);
        EXPECT_EQ(hexText(payloadOf(link.sent.back())), k.erasePayload);
        EXPECT_EQ(link.longWaits, k.longWaits);
    }
    link.sent.clear();
    link.answer(replyFrame(0x22, {0}));
    EXPECT_EQ(cmd.eraseAllFlash(FlashType::internal), -1);
    EXPECT_TRUE(log.hasError("eraseAllFlash Failed!"));
}

TEST_F(FlashWire, SectorEraseRangesAndProgress)
{
    // 1 MB window from 0x01000000: sector 255 is the last one.
    struct Refusal {
        unsigned int first, last;
        const char* message;
    };
    // Sectors are 4 KB, so sector n starts at 0x01000000 + n * 0x1000: 256 gives 0x01100000, one
    // past the window, and 65535 gives 0x10FFF000. A first sector above the last and 65536 are
    // reported as parameter errors instead.
    const Refusal refusals[] = {
        {3, 2, "para error! startpage:3 endpage:2"},
        {0, 65536, "para error! startpage:0 endpage:65536"},
        {0, 256, "invalid address!  start:1000000 end:1100000 range (1000000-10fffff)"},
        {65535, 65535, "invalid address!  start:10fff000 end:10fff000 range (1000000-10fffff)"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.message);
        // Every refusal returns -3 and sends nothing.
        EXPECT_EQ(cmd.erasePageFlash(r.first, r.last, FlashType::internal), -3);
        EXPECT_TRUE(log.hasError(r.message)) << log.all();
    }
    EXPECT_TRUE(log.hasError("Erase Page Failed!"));
    EXPECT_TRUE(link.sent.empty());

    // The same numbers pass unchecked for another flash (the chip knows its size).
    okReplies(1);
    // bt flash skips the window check, so sector 256 is sent.
    EXPECT_EQ(cmd.erasePageFlash(256, 256, FlashType::bt), 0);
    link.sent.clear();

    okReplies(5);
    testing::internal::CaptureStdout();
    ASSERT_EQ(cmd.erasePageFlash(0, 4, FlashType::internal), 0);
    // One line per erased sector in equal steps: five sectors print 0, 25, 50, 75 and 100.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0%\n25%\n50%\n75%\n100%\n");
    ASSERT_EQ(link.sent.size(), 5u);
    for (unsigned int s = 0; s < 5; ++s)
        EXPECT_EQ(payloadOf(link.sent[s]), Bytes({0, static_cast<unsigned char>(s), 0}));
    EXPECT_EQ(link.longWaits, 0);

    link.sent.clear();
    okReplies(1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(cmd.erasePageFlash(255, 255, FlashType::internal), 0);
    // A single sector prints no progress line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A refused sector stops the run; the sectors before it stay erased.
    link.sent.clear();
    okReplies(1);
    // Sector 10 is accepted and sector 11 refused: two frames, and only sector 10's 0% line.
    link.answer(replyFrame(0x22, {0}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmd.erasePageFlash(10, 20, FlashType::internal), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0%\n");
    EXPECT_EQ(link.sent.size(), 2u);
    EXPECT_TRUE(log.hasError("erasePageFlash"));
}

TEST_F(FlashWire, UnknownFlashTypeIsRefusedBeforeAnyFrame)
{
    unsigned char area[8];
    const QString file = writeFile("any.bin", pattern(100));
    // Values outside the known flash types; every call returns -2 before any frame is sent or file
    // created.
    for (int raw : {3, 7, -1}) {
        const auto type = static_cast<FlashType::type>(raw);
        SCOPED_TRACE(raw);
        std::string id = "kept";
        unsigned int size = 0;
        EXPECT_EQ(cmd.eraseAllFlash(type), -2);
        EXPECT_EQ(cmd.erasePageFlash(0, 1, type), -2);
        EXPECT_EQ(cmd.flashProgramStart(0, 8, type), -2);
        EXPECT_EQ(cmd.flashProgramFlash(0, 8, area, type), -2);
        EXPECT_EQ(cmd.flashProgramEnd(0, type), -2);
        EXPECT_EQ(cmd.downloadFlash(file, 0, type, 255, 255, 255), -2);
        EXPECT_EQ(cmd.dumpFlash(0, 8, type, area), -2);
        EXPECT_EQ(cmd.dumpFlash(0, 8, type, dir.filePath("out.bin")), -2);
        EXPECT_EQ(cmd.getFlashId(id, size, type), -2);
        // getFlashId leaves the id untouched when the type is refused.
        EXPECT_EQ(id, "kept");
    }
    EXPECT_TRUE(link.sent.empty());
    EXPECT_FALSE(QFile::exists(dir.filePath("out.bin")));
}

TEST_F(FlashWire, FlashIdText)
{
    struct Case {
        unsigned int id, size;
        const char* text;
        const char* sizeLine;
    };
    // The id prints as uppercase hex padded to six digits (0x1F gives 00001F) and longer when it
    // needs more; the size line is the size divided by 1024 and truncated, so 1048576 + 1023 bytes
    // shows 1024 KB.
    const Case cases[] = {
        {0xC84016, 4194304, "C84016", "flash size(KB): 4096"},
        {0x1F, 1048576 + 1023, "00001F", "flash size(KB): 1024"},
        {0xABCDEF12, 0, "ABCDEF12", "flash size(KB): 0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        Bytes reply;
        putLe32(reply, k.id);
        putLe32(reply, k.size);
        link.answerOk(reply);
        std::string id;
        unsigned int size = 0;
        ASSERT_EQ(cmd.getFlashId(id, size, FlashType::internal), 0);
        EXPECT_EQ(id, k.text);
        EXPECT_EQ(size, k.size);
        EXPECT_TRUE(log.has(std::string("flash id: ") + k.text, google::GLOG_INFO));
        EXPECT_TRUE(log.has(k.sizeLine, google::GLOG_INFO));
    }
    // A refused reply leaves both outputs as they were.
    link.answer(replyFrame(0x2B, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
    std::string id = "kept";
    unsigned int size = 7;
    EXPECT_EQ(cmd.getFlashId(id, size, FlashType::internal), -1);
    EXPECT_EQ(id, "kept");
    EXPECT_EQ(size, 7u);
    EXPECT_TRUE(log.hasError("Read Flash Data Failed!"));
}

TEST_F(FlashWire, DumpSplitsIntoPiecesAndChecksTheLengthEcho)
{
    auto readReply = [](unsigned int address, unsigned int n, unsigned int echo, unsigned char fill) {
        Bytes r;
        putLe32(r, address);
        putLe16(r, echo);
        r.resize(r.size() + n, fill);
        return r;
    };
    // 2100 bytes split into 1024, 1024 and 52; progress truncates 1024/2100 = 48.8 to 48% and
    // 2048/2100 = 97.5 to 97%.
    Bytes area(2100, 0);
    link.answerOk(readReply(0x01000000, 1024, 1024, 0x11));
    link.answerOk(readReply(0x01000400, 1024, 1024, 0x22));
    link.answerOk(readReply(0x01000800, 52, 52, 0x33));
    testing::internal::CaptureStdout();
    ASSERT_EQ(cmd.dumpFlash(0x01000000, 2100, FlashType::internal, area.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "48%\n97%\n100%\n");
    ASSERT_EQ(link.sent.size(), 3u);
    // The last piece reads 0x34 = 52 bytes at 0x01000800.
    EXPECT_EQ(hexText(payloadOf(link.sent[2])), "00 00 08 00 01 34 00");
    EXPECT_EQ(area[0], 0x11);
    EXPECT_EQ(area[1024], 0x22);
    EXPECT_EQ(area[2099], 0x33);

    link.sent.clear();
    std::fill(area.begin(), area.end(), 0);
    // The reply carries 1024 bytes but echoes 1023: the dump fails on this first piece, prints no
    // progress and copies nothing into area.
    link.answerOk(readReply(0x01000000, 1024, 1023, 0x11));
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmd.dumpFlash(0x01000000, 2100, FlashType::internal, area.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(log.hasError("dumpFlash failed"));
    EXPECT_FALSE(log.contains("chip refused")) << "a short echo is no refusal";
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(area[0], 0);

    // The chip turns down the last piece: that one request is named, not the whole range.
    link.sent.clear();
    link.answerOk(readReply(0x01000000, 1024, 1024, 0x11));
    link.answerOk(readReply(0x01000400, 1024, 1024, 0x22));
    link.answer(replyFrame(0x21, {0}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmd.dumpFlash(0x01000000, 2100, FlashType::internal, area.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "48%\n97%\n");
    EXPECT_TRUE(log.hasError("dumpFlash: chip refused to read 0x01000800, 52 bytes")) << log.all();
    EXPECT_EQ(link.sent.size(), 3u);

    link.sent.clear();
    // A zero length succeeds without any request.
    EXPECT_EQ(cmd.dumpFlash(0x01000000, 0, FlashType::internal, area.data()), 0);
    EXPECT_TRUE(link.sent.empty());
}

// A read is not held to the flash window: with none set (the default window is
// another family's) and past a window that is set, both forms ask the chip,
// which alone knows where its flash ends.
TEST_F(FlashWire, DumpIsNotHeldToTheFlashWindow)
{
    // Fills n bytes counting up from 0xA0 after the echoed address and length.
    auto readReply = [](unsigned int address, unsigned int n) {
        Bytes r;
        putLe32(r, address);
        putLe16(r, n);
        for (unsigned int i = 0; i < n; ++i)
            r.push_back(static_cast<unsigned char>(0xA0 + i));
        return r;
    };
    struct Case {
        const char* name;
        unsigned int windowStart;  // 0: no window set
        unsigned int windowKB;
        unsigned int address;
        const char* payload;
    };
    // Each payload is the flash byte 00, the address little-endian and the length 04 00; an
    // address below, across or wholly past the window is sent exactly as asked.
    const Case cases[] = {
        {"no window, another family's flash", 0, 0, 0x00200000, "00 00 00 20 00 04 00"},
        {"below the window", 0x00200000, 512, 0x001FFFFE, "00 FE FF 1F 00 04 00"},
        {"across the window's end", 0x00200000, 512, 0x0027FFFE, "00 FE FF 27 00 04 00"},
        {"wholly past the window", 0x01000000, 256, 0x01080000, "00 00 00 08 01 04 00"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Reset per case so an earlier case's window does not carry over; with no window set the
        // default one applies.
        chipInfo::reset();
        if (k.windowStart != 0)
            chipInfo::setFlashInfo(k.windowStart, k.windowKB);
        const QString out = dir.filePath("window.bin");
        // Removes an earlier case's output, so the file read below comes from this case.
        QFile::remove(out);
        link.sent.clear();
        unsigned char area[4] = {0};
        // Two replies: one for the memory form, one for the file form.
        link.answerOk(readReply(k.address, 4));
        link.answerOk(readReply(k.address, 4));
        testing::internal::CaptureStdout();
        EXPECT_EQ(cmd.dumpFlash(k.address, 4, FlashType::internal, area), 0);
        EXPECT_EQ(cmd.dumpFlash(k.address, 4, FlashType::internal, out), 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(link.sent.size(), 2u);
        for (const Bytes& frame : link.sent) {
            EXPECT_EQ(codeOf(frame), 0x21u);
            EXPECT_EQ(hexText(payloadOf(frame)), k.payload);
        }
        EXPECT_EQ(Bytes(area, area + 4), (Bytes{0xA0, 0xA1, 0xA2, 0xA3}));
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("\xA0\xA1\xA2\xA3"));
    }
}

// A range that would run past the last 32-bit address reaches no chip: its
// later pieces would be read from address 0 on. The last byte is still read.
TEST_F(FlashWire, DumpPastTheAddressSpaceSendsNothing)
{
    const QString out = dir.filePath("wrap.bin");
    unsigned char area[2048] = {0};
    testing::internal::CaptureStdout();
    // 0xFFFFFC00 + 2048 and 0xFFFFFFFF + 2 both run past 2^32; each is refused before any frame,
    // and the file form creates no file.
    EXPECT_EQ(cmd.dumpFlash(0xFFFFFC00, 2048, FlashType::internal, area), -1);
    EXPECT_EQ(cmd.dumpFlash(0xFFFFFC00, 2048, FlashType::internal, out), -1);
    EXPECT_EQ(cmd.dumpFlash(0xFFFFFFFF, 2, FlashType::internal, area), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(link.sent.empty());
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_TRUE(log.hasErrorStarting("dumpFlash: range 0xfffffc00 + 0x800 passes the end")) << log.all();

    Bytes reply;
    putLe32(reply, 0xFFFFFFFF);
    putLe16(reply, 1);
    reply.push_back(0x5C);
    link.answerOk(reply);
    testing::internal::CaptureStdout();
    // 0xFFFFFFFF + 1 ends exactly at 2^32, so the last address can still be read.
    EXPECT_EQ(cmd.dumpFlash(0xFFFFFFFF, 1, FlashType::internal, area), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(hexText(payloadOf(link.sent[0])), "00 FF FF FF FF 01 00");
    EXPECT_EQ(area[0], 0x5C);
}

TEST_F(FlashWire, BootInfoThroughAFlashRead)
{
    Bytes reply;
    putLe32(reply, 0x01000000);
    putLe16(reply, 24);
    // Six little-endian words, 24 bytes read from 0x01000000, in the order bin_size, check_sum,
    // load_addr, run_addr, spi_access_mode, boot_config.
    for (unsigned int w : {0x1000u, 0x2345u, 0x01004000u, 0x01004100u, 0x0Bu, 0x44u})
        putLe32(reply, w);
    link.answerOk(reply);
    tagBootInfo info;
    ASSERT_EQ(cmd.getBootInfo(info), 0);
    EXPECT_EQ(hexText(payloadOf(link.sent[0])), "00 00 00 00 01 18 00");
    EXPECT_EQ(info.bin_size, 0x1000u);
    EXPECT_EQ(info.check_sum, 0x2345u);
    EXPECT_EQ(info.load_addr, 0x01004000u);
    EXPECT_EQ(info.run_addr, 0x01004100u);
    EXPECT_EQ(info.spi_access_mode, 0x0Bu);
    EXPECT_EQ(info.boot_config, 0x44u);

    Bytes empty;
    putLe32(empty, 0x01000000);
    putLe16(empty, 24);
    // All 0xFF bytes count as an empty boot sector, reported at info level.
    empty.resize(empty.size() + 24, 0xFF);
    link.answerOk(empty);
    EXPECT_EQ(cmd.getBootInfo(info), -1);
    // The firmware area of the 1 MB window: 0x100000 - 0x2000 bytes, in hexadecimal here.
    EXPECT_TRUE(log.has("fsize:fe000", google::GLOG_INFO)) << log.all();
    EXPECT_TRUE(log.has("no data in boot info sector", google::GLOG_INFO));

    // A refused read fails with its own error instead of the empty-sector message.
    link.answer(replyFrame(0x21, {0}));
    EXPECT_EQ(cmd.getBootInfo(info), -1);
    EXPECT_TRUE(log.hasError("get boot info Failed!"));
}

// downloadFlash: which road each product type and address takes, and how the
// file is cut into pieces.
TEST_F(FlashWire, DownloadRoads)
{
    // For 0x23 the length is the program count, for 0x24 and 0x27 the data bytes the frame
    // carries; the 0x25 end frame uses neither.
    struct Piece {
        unsigned int code;
        unsigned int address;
        unsigned int length;  // data bytes carried (0x23: the count)
    };
    struct Case {
        const char* name;
        unsigned int product;
        unsigned int offsetInWindow;
        unsigned int size;
        std::vector<Piece> frames;
    };
    const unsigned int base = 0x01000000;
    // 9000 bytes from the window's start: eight 1024-byte 0x27 pieces cover the first 8192 bytes,
    // and the remaining 808 go as start, one data piece and end.
    std::vector<Piece> nineK;
    for (unsigned int i = 0; i < 8; ++i)
        nineK.push_back({0x27, base + 1024 * i, 1024});
    nineK.push_back({0x23, base + 8192, 808});
    nineK.push_back({0x24, base + 8192, 808});
    nineK.push_back({0x25, 0, 0});
    // Under CHIP_ZENTA, bytes in the window's first 8192 go through 0x27 in these cases: from
    // offset 8000 that is 192 bytes, and the other 208 follow at 0x01002000 through start, data
    // and end. Outside that area 2500 bytes go as 1024, 1024 and 452. CHIP_KOVU sends only 464
    // bytes through 0x27; CHIP_TARVEX and CHIP_TARVEX2 use start, data and end even at the
    // window's start.
    const Case cases[] = {
        {"Zenta outside the area", CHIP_ZENTA, 0x10000, 2500,
         {{0x23, base + 0x10000, 2500}, {0x24, base + 0x10000, 1024}, {0x24, base + 0x10400, 1024},
          {0x24, base + 0x10800, 452}, {0x25, 0, 0}}},
        {"Zenta 300 bytes in the area", CHIP_ZENTA, 0, 300, {{0x27, base, 300}}},
        {"Zenta 9000 bytes from the area", CHIP_ZENTA, 0, 9000, nineK},
        {"Kovu 1000 bytes in the area", CHIP_KOVU, 0, 1000, {{0x27, base, 464}}},
        {"Tarvex 1000 bytes in the area", CHIP_TARVEX, 0, 1000,
         {{0x23, base, 1000}, {0x24, base, 1000}, {0x25, 0, 0}}},
        {"TarvexII 1000 bytes in the area", CHIP_TARVEX2, 0, 1000,
         {{0x23, base, 1000}, {0x24, base, 1000}, {0x25, 0, 0}}},
        {"Zenta from the area's middle", CHIP_ZENTA, 8000, 400,
         {{0x27, base + 8000, 192}, {0x23, base + 8192, 208}, {0x24, base + 8192, 208}, {0x25, 0, 0}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The product type picks the road; the default window from 0x01000000 applies after the
        // reset in SetUp.
        chipInfo::m_productType = k.product;
        link.sent.clear();
        link.replies.clear();
        // More replies than any case needs; the leftovers are cleared at the start of the next
        // case.
        okReplies(20);
        const Bytes content = pattern(k.size);
        testing::internal::CaptureStdout();
        ASSERT_EQ(cmd.downloadFlash(writeFile("d.bin", content), base + k.offsetInWindow, FlashType::internal, 255,
                                    255, 255),
                  0)
            << log.all();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(link.sent.size(), k.frames.size());
        unsigned int fileOffset = 0;
        unsigned int sum = 0;
        for (size_t i = 0; i < k.frames.size(); ++i) {
            SCOPED_TRACE(i);
            const Piece& want = k.frames[i];
            const Bytes p = payloadOf(link.sent[i]);
            ASSERT_EQ(codeOf(link.sent[i]), want.code);
            // The end frame carries flag 02 and the byte sum of the 0x24 data sent since the last
            // start.
            if (want.code == 0x25) {
                EXPECT_EQ(p[0], 0x02);
                EXPECT_EQ(getLe32(&p[1]), sum);
                continue;
            }
            EXPECT_EQ(getLe32(&p[1]), want.address);
            // A start frame: flash byte 00, address and 32-bit count; the checksum restarts from
            // here.
            if (want.code == 0x23) {
                EXPECT_EQ(p[0], 0x00);
                EXPECT_EQ(getLe32(&p[5]), want.length);
                sum = 0;
                continue;
            }
            EXPECT_EQ(p[0], want.code == 0x27 ? 0x01 : 0x01);
            EXPECT_EQ(p[5] | (p[6] << 8), static_cast<int>(want.length));
            // The frame's data must continue the file from where the previous written piece
            // stopped.
            ASSERT_EQ(p.size(), 7 + want.length);
            EXPECT_EQ(Bytes(p.begin() + 7, p.end()),
                      Bytes(content.begin() + fileOffset, content.begin() + fileOffset + want.length));
            fileOffset += want.length;
            if (want.code == 0x24)
                for (size_t j = 7; j < p.size(); ++j)
                    sum += p[j];
        }
        // Kovu writes the area's first 464 bytes only; everything else covers the file.
        EXPECT_EQ(fileOffset, k.product == CHIP_KOVU ? 464u : k.size);
    }
}

TEST_F(FlashWire, KovuAreaLimitNamesTheSkippedRange)
{
    chipInfo::m_productType = CHIP_KOVU;
    okReplies(4);
    ASSERT_EQ(cmd.downloadFlash(writeFile("k.bin", pattern(1000)), 0x01000000, FlashType::internal, 255, 255, 255), 0);
    // 0x1D0 is 464 and 0x3E7 is 999: the first 464 bytes are written and the rest of the 1000 is
    // named as skipped.
    EXPECT_TRUE(log.contains("not written: 10001d0-10003e7")) << log.all();
    // Progress runs in 464-byte steps, 464, 928 and 1000, three pieces of which only the first is
    // written.
    EXPECT_TRUE(log.has("download data size:464", google::GLOG_INFO));
    EXPECT_TRUE(log.has("download data size:928", google::GLOG_INFO));
    EXPECT_TRUE(log.has("download data size:1000", google::GLOG_INFO));
    EXPECT_EQ(virtualMs, 60u);  // 20 ms after each piece, written or passed over

    // Off the area's start nothing can be written: a failure, not a success.
    link.sent.clear();
    // From 0x01000100 the 200 bytes 0x1000100 to 0x10001c7 all fall where nothing can be written,
    // so no frame is sent and the call fails.
    EXPECT_EQ(cmd.downloadFlash(writeFile("k2.bin", pattern(200)), 0x01000100, FlashType::internal, 255, 255, 255),
              -1);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(log.contains("not written: 1000100-10001c7")) << log.all();

    // The part past the area still goes through the program commands.
    link.sent.clear();
    link.replies.clear();
    okReplies(3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmd.downloadFlash(writeFile("k3.bin", pattern(300)), 0x01001F00, FlashType::internal, 255, 255, 255),
              0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(link.sent.size(), 3u);
    EXPECT_EQ(codeOf(link.sent[0]), 0x23u);
    EXPECT_EQ(hexText(payloadOf(link.sent[0])), "00 00 20 00 01 2C 00 00 00");
}

TEST_F(FlashWire, DownloadRefusals)
{
    struct Case {
        const char* name;
        unsigned int product;
        QString path;
        unsigned int address;
        FlashType::type type;
        int result;
        const char* message;
    };
    const QString file = writeFile("f.bin", pattern(100));
    // The file is 100 bytes, printed as 64 in hex: 0x010FFFA0 + 100 passes 0x010FFFFF, and
    // 0xFFFFFFF0 + 100 wraps past 2^32; both give -3, like an address below the window.
    const Case cases[] = {
        {"missing file", CHIP_TARVEX, dir.filePath("none.bin"), 0x01000000, FlashType::internal, -1,
         "download file not exsit"},
        {"below the window", CHIP_TARVEX, file, 0x00FFFFFF, FlashType::internal, -3,
         "Address is out of the boundary of flash: start:ffffff file size:64"},
        {"past the window", CHIP_TARVEX, file, 0x010FFFA0, FlashType::internal, -3,
         "Address is out of the boundary of flash: start:10fffa0 file size:64"},
        {"wrapping", CHIP_TARVEX, file, 0xFFFFFFF0, FlashType::internal, -3,
         "Address is out of the boundary of flash: start:fffffff0 file size:64"},
        {"bt on TarvexII", CHIP_TARVEX2, file, 0, FlashType::bt, -1, "BT Flash not match chip type Failed!"},
        {"bt on Tarvex", CHIP_TARVEX, file, 0, FlashType::bt, -1, "BT Flash not match chip type Failed!"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        chipInfo::m_productType = k.product;
        EXPECT_EQ(cmd.downloadFlash(k.path, k.address, k.type, 255, 255, 255), k.result);
        EXPECT_TRUE(log.hasError(k.message)) << log.all();
    }
    // The window refusals also log the window's bounds.
    EXPECT_TRUE(log.hasError("startaddr:1000000"));
    EXPECT_TRUE(log.hasError("endaddr:10fffff"));
    EXPECT_TRUE(link.sent.empty());

    // The last byte of the window is still flash.
    chipInfo::m_productType = CHIP_TARVEX;
    okReplies(3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmd.downloadFlash(file, 0x010FFF9C, FlashType::internal, 255, 255, 255), 0);
    testing::internal::GetCapturedStdout();
}

TEST_F(FlashWire, DownloadStopsAtTheFirstRefusedStep)
{
    struct Case {
        int failAt;  // frame number that gets status 0
        const char* message;
        size_t framesSent;
    };
    // A 1500-byte file at 0x01010000 sends start, 1024 bytes, 476 bytes and end: frame 0 is start,
    // 2 the second data piece, 3 the end.
    const Case cases[] = {
        {0, "ProgramStart failed!", 1},
        {2, "ProgramFlash failed!", 3},
        {3, "ProgramEnd failed!", 4},
    };
    const QString file = writeFile("f.bin", pattern(1500));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        link.sent.clear();
        link.replies.clear();
        // Accept the frames before failAt, then refuse that one; nothing after it may be sent.
        for (int i = 0; i < k.failAt; ++i)
            link.answerOk();
        link.answer(replyFrame(0, {0}));
        testing::internal::CaptureStdout();
        EXPECT_EQ(cmd.downloadFlash(file, 0x01010000, FlashType::internal, 255, 255, 255), -1);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(log.hasError(k.message));
        EXPECT_EQ(link.sent.size(), k.framesSent);
    }
    EXPECT_TRUE(log.hasError("programFlash failed"));
}

TEST_F(FlashWire, WithoutALinkNothingHappens)
{
    // A Command with no connection set: every call returns -1, and the file form of dumpFlash
    // creates no file.
    Command bare;
    unsigned char area[4];
    std::string id;
    unsigned int size = 0;
    tagBootInfo info;
    EXPECT_EQ(bare.cofigExternalFlash(qspiConfig()), -1);
    EXPECT_EQ(bare.eraseAllFlash(FlashType::internal), -1);
    EXPECT_EQ(bare.erasePageFlash(0, 0, FlashType::internal), -1);
    EXPECT_EQ(bare.downloadFlash(writeFile("x.bin", pattern(4)), 0x01000000, FlashType::internal, 255, 255, 255), -1);
    EXPECT_EQ(bare.dumpFlash(0x01000000, 4, FlashType::internal, area), -1);
    EXPECT_EQ(bare.dumpFlash(0x01000000, 4, FlashType::internal, dir.filePath("o.bin")), -1);
    EXPECT_EQ(bare.getFlashId(id, size, FlashType::internal), -1);
    EXPECT_EQ(bare.getBootInfo(info), -1);
    EXPECT_FALSE(QFile::exists(dir.filePath("o.bin")));
}

}
