// Writes the seeds of the RPC targets: one call of each of the 31 methods, written by
// the generated client, and the requests that once made the server size lists and
// strings without bound. Run after a change of the IDL:
//   build-fuzz/fuzz/rpc_seeds fuzz/corpus/fuzz_rpc fuzz/corpus/fuzz_rpcdevice
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "TarvexServices.h"

namespace {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

using Send = std::function<void(TarvexServicesClient&)>;

// The longest input the fuzz script gives these targets.
constexpr size_t kMaxLen = 4096;

// Serial connection parameters shared by the getUartandUSBCom, connect and BTTranceferConfig
// seeds, so those three requests carry the same port and line settings.
ConnPara serialPara()
{
    ConnPara p;
    p.port = "ttyUSB0";
    p.baudate = 115200;
    p.dataBits = 8;
    p.stopBits = 1;
    p.speed = 4000;
    return p;
}

// One image description, sent unchanged by both the selectFirmwareImg and setFirmwareImg seeds.
ImageInfo image()
{
    ImageInfo i;
    i.index = 1;
    i.pattern = 0x5A5A;
    i.version = 1;
    i.bin_size = 4096;
    i.load_addr = 0x00202000;
    i.run_addr = 0x00202100;
    i.comments = "app";
    return i;
}

// Every pin of the external-flash seed goes through here, so all six share MUX1 and differ only in
// the pin.
Signal pin(GPIO_PIN::type p)
{
    Signal s;
    s.pin = p;
    s.mux = PIN_MUX::MUX1;
    return s;
}

const std::vector<std::pair<const char*, Send>>& calls()
{
    // Built once on first use. Each name becomes the seed file "method_<name>", so names must stay
    // unique: a repeated name would overwrite the earlier file in the same folder.
    static const std::vector<std::pair<const char*, Send>> list = {
        {"getUartCom", [](TarvexServicesClient& c) { c.send_getUartCom(); }},
        {"getUartandUSBCom", [](TarvexServicesClient& c) { c.send_getUartandUSBCom(serialPara(), false, 10); }},
        {"getDeviceSN", [](TarvexServicesClient& c) { c.send_getDeviceSN(); }},
        {"getInfo", [](TarvexServicesClient& c) { c.send_getInfo(); }},
        {"connect", [](TarvexServicesClient& c) { c.send_connect(ConnType::SWD, serialPara()); }},
        {"disconnect", [](TarvexServicesClient& c) { c.send_disconnect(ConnType::SWD); }},
        {"isConnectd", [](TarvexServicesClient& c) { c.send_isConnectd(); }},
        {"downloadFirmware", [](TarvexServicesClient& c) { c.send_downloadFirmware("app_fw.bin"); }},
        {"selectFirmwareImg", [](TarvexServicesClient& c) { c.send_selectFirmwareImg(image()); }},
        {"setFirmwareImg", [](TarvexServicesClient& c) { c.send_setFirmwareImg(image()); }},
        {"getFirmwareImg", [](TarvexServicesClient& c) { c.send_getFirmwareImg(); }},
        {"commitFirmware",
         [](TarvexServicesClient& c) {
             // Three events, one per action string; only the delete and the update carry an index,
             // and only the update carries an image field, 80 '0' characters.
             std::vector<CommitEvent> events(3);
             events[0].action = "getimg";
             events[1].action = "delete";
             events[1].index = 1;
             events[2].action = "update";
             events[2].index = 2;
             events[2].imageinfo = std::string(80, '0');
             c.send_commitFirmware(events);
         }},
        {"downloadEfuse",
         [](TarvexServicesClient& c) { c.send_downloadEfuse("key.bin", EfuseType::smt, EfuseArea::main); }},
        {"dumpEfuse", [](TarvexServicesClient& c) { c.send_dumpEfuse(); }},
        {"writeEfuse", [](TarvexServicesClient& c) { c.send_writeEfuse(0x20, 2, std::string("\x11\x22", 2)); }},
        {"nvds",
         [](TarvexServicesClient& c) {
             // Two items on the same tag 0x10: the first (operation 0) carries four value bytes
             // matching its size of 4, the second (operation 1) carries no value.
             std::vector<NVDSInfo> items(2);
             items[0].tagID = 0x10;
             items[0].size = 4;
             items[0].operation = 0;
             items[0].value = "\x01\x02\x03\x04";
             items[1].tagID = 0x10;
             items[1].operation = 1;
             c.send_nvds(items);
         }},
        {"downloadFlash",
         [](TarvexServicesClient& c) { c.send_downloadFlash("data.bin", 0x00210000, FlashType::internal); }},
        {"dumpFlash", [](TarvexServicesClient& c) { c.send_dumpFlash(0x00200000, 256, FlashType::internal, "dump.bin"); }},
        {"eraseAllFlash", [](TarvexServicesClient& c) { c.send_eraseAllFlash(FlashType::external); }},
        {"erasePageFlash", [](TarvexServicesClient& c) { c.send_erasePageFlash(1, 2, FlashType::internal); }},
        {"configExternalFlash",
         [](TarvexServicesClient& c) {
             ExternalFlash f;
             f.type = SPI_TYPE::QSPI;
             f.cs = pin(GPIO_PIN::PIN1);
             f.clk = pin(GPIO_PIN::PIN2);
             f.mosi_io0 = pin(GPIO_PIN::PIN3);
             f.miso_io1 = pin(GPIO_PIN::PIN4);
             f.io2 = pin(GPIO_PIN::PIN5);
             f.io3 = pin(GPIO_PIN::PIN6);
             f.id = QSPI_ID::ID0;
             c.send_configExternalFlash(f);
         }},
        {"getFlashId", [](TarvexServicesClient& c) { c.send_getFlashId(FlashType::internal); }},
        {"setFlashSize", [](TarvexServicesClient& c) { c.send_setFlashSize(0x00200000, 1024, 5); }},
        {"setNVDSStartAddr", [](TarvexServicesClient& c) { c.send_setNVDSStartAddr(0x002FE000); }},
        {"setNVDSSectors", [](TarvexServicesClient& c) { c.send_setNVDSSectors(2); }},
        {"otpOperate",
         [](TarvexServicesClient& c) {
             // Operations 0, 1 and 2 in turn; only the first carries a write value, four
             // characters for a size of 2.
             std::vector<OTPInfo> items(3);
             items[0].operation = 0;
             items[0].size = 2;
             items[0].writeValue = "0A0B";
             items[1].operation = 1;
             items[1].size = 16;
             items[2].operation = 2;
             items[2].size = 16;
             c.send_otpOperate(items);
         }},
        {"quit", [](TarvexServicesClient& c) { c.send_quit(); }},
        {"hexFileToBinFile", [](TarvexServicesClient& c) { c.send_hexFileToBinFile("app.hex"); }},
        {"binFileToBinFile", [](TarvexServicesClient& c) { c.send_binFileToBinFile("app.bin"); }},
        {"downloadBTFlash",
         [](TarvexServicesClient& c) {
             btConfigInfo b;
             b.downloadPath = "bt.bin";
             b.downLoadAddress = 0x10000;
             b.powerCtl.pin = GPIO_PIN::PIN18;
             b.powerCtl.level = 1;
             b.btName = "tv";
             b.btAddress = 0x1234;
             c.send_downloadBTFlash(b);
         }},
        {"BTTranceferConfig", [](TarvexServicesClient& c) { c.send_BTTranceferConfig(serialPara(), 1); }},
    };
    return list;
}

std::string written(const Send& send)
{
    // The client writes its call into this growable in-memory buffer and nothing reads the reply,
    // so the buffer ends up holding exactly one request message.
    auto buffer = std::make_shared<TMemoryBuffer>();
    TarvexServicesClient client(std::make_shared<TBinaryProtocol>(buffer));
    send(client);
    // The bytes the server's binary protocol reads as one call, so each seed file is one request.
    return buffer->getBufferAsString();
}

void be32(std::string& b, uint32_t v)
{
    // Appends v big-endian, most significant byte first, as the binary protocol expects; for
    // example 200 becomes 00 00 00 C8.
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<char>(v >> s));
}

std::string callHead(const std::string& name)
{
    // The strict binary-protocol version word together with the message type "call".
    std::string b("\x80\x01\x00\x01", 4);
    be32(b, static_cast<uint32_t>(name.size()));
    // Name length and name, then four zero bytes as sequence id 0; the call's arguments follow
    // directly after these bytes.
    return b + name + std::string(4, '\0');
}

// commitFirmware of 200 events whose images, 65,536 each, are a field stop apiece,
// cut to the input length the fuzzer takes.
std::string imageFlood()
{
    std::string b = callHead("commitFirmware");
    // Argument field 1, typed as a list (0x0F) whose elements are structs (0x0C); its announced
    // count of 200 comes next.
    b += std::string("\x0F\x00\x01\x0C", 4);
    be32(b, 200);
    // One pass already exceeds kMaxLen: the head and list header take 34 bytes, and the element
    // adds 7 + 4 + 65,538 = 65,549 bytes, giving 65,583, so the loop never repeats.
    while (b.size() < kMaxLen) {
        b += std::string("\x0C\x00\x06\x0F\x00\x02\x0C", 7);
        be32(b, 65536);
        b += std::string(65536 + 2, '\0');
    }
    // Cut to 4,096 bytes: the seed keeps the large announced counts but holds only about 4,000 of
    // the stop bytes they promise.
    b.resize(kMaxLen);
    return b;
}

// downloadFirmware whose path announces 16 MB.
std::string hugePath()
{
    // Argument field 1, typed as a string, whose length word follows.
    std::string b = callHead("downloadFirmware") + std::string("\x0B\x00\x01", 3);
    // 16 × 1024 × 1024 = 16,777,216 bytes are announced, yet only the 10 bytes of "app_fw.bin"
    // follow.
    be32(b, 16 * 1024 * 1024);
    return b + "app_fw.bin";
}

bool save(const std::string& dir, const std::string& name, const std::string& bytes)
{
    // Opening truncates any file of the same name, so rerunning the tool replaces old seeds
    // instead of adding beside them.
    std::ofstream f(dir + "/" + name, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // False when the folder cannot be opened or the write fails; the stream keeps either failure.
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv)
{
    // Needs at least one corpus folder; with none it prints usage and exits with 2.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        // The two regression seeds are written first; && skips every later write in this folder
        // once one has failed.
        bool ok = save(argv[i], "regress_image_flood", imageFlood()) && save(argv[i], "regress_huge_path", hugePath());
        for (const auto& [method, send] : calls())
            ok = ok && save(argv[i], std::string("method_") + method, written(send));
        // Exits with 1 at the first folder that failed, leaving any folders after it unwritten.
        if (!ok) {
            std::fprintf(stderr, "cannot write seeds into %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
