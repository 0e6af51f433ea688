// The wire contract of every service method: what the client puts on the wire,
// what the handler then sees, and what comes back.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "TarvexServices.h"
#include "samples.h"
#include "stub_handler.h"
#include "wire_util.h"

namespace idltest {
namespace {

using namespace apache::thrift::protocol;
using Client = TarvexServicesClient;

// T_STOP marks "no element type" for fields that are not containers.
constexpr TType NONE = T_STOP;
// Shorthand for the expected id, wire type and, for lists, element type of one field.
FieldSeen F(int16_t id, TType t, TType elem = NONE) { return FieldSeen{id, t, elem}; }

// One row per service method. It holds the expected message type and the fields of call and reply.
// It also holds how to send the call, the line the stub handler should log, and how to read and
// check the reply.
struct MethodCase {
  std::string name;
  TMessageType type;
  std::vector<FieldSeen> args;
  std::vector<FieldSeen> reply;  // empty: a reply without a value (or none at all for one-way)
  std::function<void(Client&)> send;
  // Compared with the first line StubHandler records for the call.
  std::string handlerSaw;
  // nullptr for one-way methods, which are never read back.
  std::function<void(Client&)> recv;  // reads the reply and checks the value
};

// Wraps text in double quotes, the way the handler's log shows string arguments.
std::string q(const std::string& s) { return "\"" + s + "\""; }

// Rows are in IDL order, which TableCoversEveryMethodInIdlOrder checks. Argument values come from
// samples.h, so a swapped or narrowed field changes the handler's text.
std::vector<MethodCase> methodTable() {
  const ConnPara para = sampleConnPara();
  const ImageInfo img = sampleImage();
  // The explicit length keeps the NUL byte. The handler logs these bytes escaped, as in the
  // writeEfuse row.
  const std::string efuseBytes("\x01\x00\xFF\x7F", 4);
  return {
    {"getUartCom", T_CALL, {}, {F(0, T_LIST, T_STRING)},
     [](Client& c) { c.send_getUartCom(); }, "getUartCom()",
     [](Client& c) { std::vector<std::string> r; c.recv_getUartCom(r); EXPECT_EQ(r, StubHandler::uartComs()); }},
    {"getUartandUSBCom", T_CALL, {F(1, T_STRUCT), F(2, T_BOOL), F(3, T_I16)}, {F(0, T_LIST, T_STRING)},
     [=](Client& c) { c.send_getUartandUSBCom(para, true, -300); },
     "getUartandUSBCom(" + text(para) + ", true, -300)",
     [](Client& c) { std::vector<std::string> r; c.recv_getUartandUSBCom(r); EXPECT_EQ(r, StubHandler::usbComs()); }},
    {"getDeviceSN", T_CALL, {}, {F(0, T_LIST, T_I64)},
     [](Client& c) { c.send_getDeviceSN(); }, "getDeviceSN()",
     [](Client& c) { std::vector<int64_t> r; c.recv_getDeviceSN(r); EXPECT_EQ(r, StubHandler::deviceSNs()); }},
    {"getInfo", T_CALL, {}, {F(0, T_STRUCT)},
     [](Client& c) { c.send_getInfo(); }, "getInfo()",
     [](Client& c) { ChipInfo r; c.recv_getInfo(r); EXPECT_EQ(r, StubHandler::chipInfo()); }},
    {"connect", T_CALL, {F(1, T_I32), F(2, T_STRUCT)}, {F(0, T_BOOL)},
     [=](Client& c) { c.send_connect(ConnType::UART, para); }, "connect(UART, " + text(para) + ")",
     [](Client& c) { EXPECT_TRUE(c.recv_connect()); }},
    {"disconnect", T_CALL, {F(1, T_I32)}, {F(0, T_BOOL)},
     [](Client& c) { c.send_disconnect(ConnType::SWD); }, "disconnect(SWD)",
     [](Client& c) { EXPECT_TRUE(c.recv_disconnect()); }},
    {"isConnectd", T_CALL, {}, {F(0, T_BOOL)},
     [](Client& c) { c.send_isConnectd(); }, "isConnectd()",
     [](Client& c) { EXPECT_TRUE(c.recv_isConnectd()); }},
    {"downloadFirmware", T_CALL, {F(1, T_STRING)}, {F(0, T_BOOL)},
     [](Client& c) { c.send_downloadFirmware("/fw/app.hex"); }, "downloadFirmware(" + q("/fw/app.hex") + ")",
     [](Client& c) { EXPECT_TRUE(c.recv_downloadFirmware()); }},
    {"selectFirmwareImg", T_CALL, {F(1, T_STRUCT)}, {F(0, T_BOOL)},
     [=](Client& c) { c.send_selectFirmwareImg(img); }, "selectFirmwareImg(" + text(img) + ")",
     [](Client& c) { EXPECT_TRUE(c.recv_selectFirmwareImg()); }},
    {"setFirmwareImg", T_CALL, {F(1, T_STRUCT)}, {F(0, T_BOOL)},
     [=](Client& c) { c.send_setFirmwareImg(img); }, "setFirmwareImg(" + text(img) + ")",
     [](Client& c) { EXPECT_TRUE(c.recv_setFirmwareImg()); }},
    {"getFirmwareImg", T_CALL, {}, {F(0, T_STRUCT)},
     [](Client& c) { c.send_getFirmwareImg(); }, "getFirmwareImg()",
     [](Client& c) { ChipImage r; c.recv_getFirmwareImg(r); EXPECT_EQ(r, StubHandler::chipImage()); }},
    {"commitFirmware", T_CALL, {F(1, T_LIST, T_STRUCT)}, {F(0, T_LIST, T_STRUCT)},
     [](Client& c) { c.send_commitFirmware(sampleEvents()); },
     "commitFirmware([" + text(sampleEvents()[0]) + ", " + text(sampleEvents()[1]) + "])",
     [](Client& c) {
       std::vector<CommitEvent> r;
       c.recv_commitFirmware(r);
       // Inside a lambda, a failing ASSERT returns only from the lambda, and the round-trip test
       // then goes on to its remaining checks.
       ASSERT_EQ(r.size(), 2u);
       EXPECT_EQ(r[0].action, "delete");
       EXPECT_EQ(r[1].path, "/fw/app_fw.bin");
       EXPECT_TRUE(r[0].result && r[1].result);
     }},
    {"downloadEfuse", T_CALL, {F(1, T_STRING), F(2, T_I32), F(3, T_I32)}, {F(0, T_BOOL)},
     [](Client& c) { c.send_downloadEfuse("/k/Mode_control.bin", EfuseType::testmode, EfuseArea::both); },
     "downloadEfuse(" + q("/k/Mode_control.bin") + ", testmode, both)",
     [](Client& c) { EXPECT_TRUE(c.recv_downloadEfuse()); }},
    {"dumpEfuse", T_CALL, {}, {F(0, T_STRING)},
     [](Client& c) { c.send_dumpEfuse(); }, "dumpEfuse()",
     [](Client& c) { std::string r; c.recv_dumpEfuse(r); EXPECT_EQ(r, StubHandler::efuseDump()); }},
    {"writeEfuse", T_CALL, {F(1, T_I32), F(2, T_I32), F(3, T_STRING)}, {F(0, T_BOOL)},
     [=](Client& c) { c.send_writeEfuse(336, 4, efuseBytes); }, "writeEfuse(336, 4, \"\\x01\\x00\\xFF\\x7F\")",
     [](Client& c) { EXPECT_TRUE(c.recv_writeEfuse()); }},
    {"nvds", T_CALL, {F(1, T_LIST, T_STRUCT)}, {F(0, T_LIST, T_STRUCT)},
     [](Client& c) { c.send_nvds(sampleNvds()); }, "nvds([" + text(sampleNvds()[0]) + "])",
     [](Client& c) {
       std::vector<NVDSInfo> r;
       c.recv_nvds(r);
       // Inside a lambda, a failing ASSERT only leaves the lambda, so r[0] is never read on an
       // empty reply.
       ASSERT_EQ(r.size(), 1u);
       EXPECT_EQ(r[0].value, "A55A");
       EXPECT_TRUE(r[0].status);
     }},
    {"downloadFlash", T_CALL, {F(1, T_STRING), F(2, T_I32), F(3, T_I32)}, {F(0, T_BOOL)},
     [](Client& c) { c.send_downloadFlash("/fw/x_fw.bin", 0x01002000, FlashType::external); },
     "downloadFlash(" + q("/fw/x_fw.bin") + ", 16785408, external)",
     [](Client& c) { EXPECT_TRUE(c.recv_downloadFlash()); }},
    {"dumpFlash", T_CALL, {F(1, T_I32), F(2, T_I32), F(3, T_I32), F(4, T_STRING)}, {F(0, T_BOOL)},
     [](Client& c) { c.send_dumpFlash(0x01000000, 4096, FlashType::internal, "/tmp/dump.bin"); },
     "dumpFlash(16777216, 4096, internal, " + q("/tmp/dump.bin") + ")",
     [](Client& c) { EXPECT_TRUE(c.recv_dumpFlash()); }},
    {"eraseAllFlash", T_CALL, {F(1, T_I32)}, {F(0, T_BOOL)},
     [](Client& c) { c.send_eraseAllFlash(FlashType::bt); }, "eraseAllFlash(bt)",
     [](Client& c) { EXPECT_TRUE(c.recv_eraseAllFlash()); }},
    {"erasePageFlash", T_CALL, {F(1, T_I32), F(2, T_I32), F(3, T_I32)}, {F(0, T_BOOL)},
     [](Client& c) { c.send_erasePageFlash(2, 9, FlashType::internal); }, "erasePageFlash(2, 9, internal)",
     [](Client& c) { EXPECT_TRUE(c.recv_erasePageFlash()); }},
    {"configExternalFlash", T_CALL, {F(1, T_STRUCT)}, {F(0, T_BOOL)},
     [](Client& c) { c.send_configExternalFlash(sampleExternalFlash()); },
     "configExternalFlash(" + text(sampleExternalFlash()) + ")",
     [](Client& c) { EXPECT_TRUE(c.recv_configExternalFlash()); }},
    {"getFlashId", T_CALL, {F(1, T_I32)}, {F(0, T_STRING)},
     [](Client& c) { c.send_getFlashId(FlashType::external); }, "getFlashId(external)",
     [](Client& c) { std::string r; c.recv_getFlashId(r); EXPECT_EQ(r, "EF4016"); }},
    {"setFlashSize", T_CALL, {F(1, T_I64), F(2, T_I32), F(3, T_I16)}, {},
     [](Client& c) { c.send_setFlashSize(0x123456789LL, 1024, 5); }, "setFlashSize(4886718345, 1024, 5)",
     [](Client& c) { c.recv_setFlashSize(); }},
    {"setNVDSStartAddr", T_CALL, {F(1, T_I32)}, {},
     [](Client& c) { c.send_setNVDSStartAddr(0x010FF000); }, "setNVDSStartAddr(17821696)",
     [](Client& c) { c.recv_setNVDSStartAddr(); }},
    {"setNVDSSectors", T_CALL, {F(1, T_I32)}, {},
     [](Client& c) { c.send_setNVDSSectors(2); }, "setNVDSSectors(2)",
     [](Client& c) { c.recv_setNVDSSectors(); }},
    {"otpOperate", T_CALL, {F(1, T_LIST, T_STRUCT)}, {F(0, T_LIST, T_STRUCT)},
     [](Client& c) { c.send_otpOperate(sampleOtp()); }, "otpOperate([" + text(sampleOtp()[0]) + "])",
     [](Client& c) {
       std::vector<OTPInfo> r;
       c.recv_otpOperate(r);
       // Inside a lambda, a failing ASSERT only leaves the lambda, so r[0] is never read on an
       // empty reply.
       ASSERT_EQ(r.size(), 1u);
       EXPECT_EQ(r[0].operation, -1);
       EXPECT_TRUE(r[0].status);
     }},
    {"quit", T_ONEWAY, {}, {},
     [](Client& c) { c.quit(); }, "quit()", nullptr},
    {"hexFileToBinFile", T_CALL, {F(1, T_STRING)}, {F(0, T_STRING)},
     [](Client& c) { c.send_hexFileToBinFile("/fw/a.hex"); }, "hexFileToBinFile(" + q("/fw/a.hex") + ")",
     [](Client& c) { std::string r; c.recv_hexFileToBinFile(r); EXPECT_EQ(r, "/tmp/a_fw.bin"); }},
    {"binFileToBinFile", T_CALL, {F(1, T_STRING)}, {F(0, T_STRING)},
     [](Client& c) { c.send_binFileToBinFile("/fw/b.bin"); }, "binFileToBinFile(" + q("/fw/b.bin") + ")",
     [](Client& c) { std::string r; c.recv_binFileToBinFile(r); EXPECT_EQ(r, "/tmp/b_fw.bin"); }},
    {"downloadBTFlash", T_CALL, {F(1, T_STRUCT)}, {F(0, T_BOOL)},
     [](Client& c) { c.send_downloadBTFlash(sampleBtConfig()); }, "downloadBTFlash(" + text(sampleBtConfig()) + ")",
     [](Client& c) { EXPECT_TRUE(c.recv_downloadBTFlash()); }},
    {"BTTranceferConfig", T_CALL, {F(1, T_STRUCT), F(2, T_BYTE)}, {F(0, T_BOOL)},
     [=](Client& c) { c.send_BTTranceferConfig(para, -2); }, "BTTranceferConfig(" + text(para) + ", -2)",
     [](Client& c) { EXPECT_TRUE(c.recv_BTTranceferConfig()); }},
  };
}

TEST(IdlWire, TableCoversEveryMethodInIdlOrder) {
  const char* order[] = {
      "getUartCom", "getUartandUSBCom", "getDeviceSN", "getInfo", "connect", "disconnect", "isConnectd",
      "downloadFirmware", "selectFirmwareImg", "setFirmwareImg", "getFirmwareImg", "commitFirmware",
      "downloadEfuse", "dumpEfuse", "writeEfuse", "nvds", "downloadFlash", "dumpFlash", "eraseAllFlash",
      "erasePageFlash", "configExternalFlash", "getFlashId", "setFlashSize", "setNVDSStartAddr",
      "setNVDSSectors", "otpOperate", "quit", "hexFileToBinFile", "binFileToBinFile", "downloadBTFlash",
      "BTTranceferConfig"};
  std::vector<MethodCase> table = methodTable();
  // Asserted first, so the loop never reads past the 31 names in order.
  ASSERT_EQ(table.size(), 31u);
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].name, order[i]);
}

// Client call -> bytes -> processor -> handler -> reply bytes -> client result.
TEST(IdlWire, EveryMethodRoundTripsWithItsFieldIdsAndTypes) {
  // Each method gets fresh pipes, stub and processor. That way the sequence id starts at 0 and the
  // stub logs only this call.
  for (const MethodCase& m : methodTable()) {
    SCOPED_TRACE(m.name);
    Pipe req, rep;
    auto stub = std::make_shared<StubHandler>();
    TarvexServicesProcessor processor(stub);
    // The first protocol reads replies from rep, and the second writes calls into req.
    Client client(rep.proto, req.proto);

    m.send(client);
    // Copies the request so it can be inspected without consuming req, which the processor reads
    // next.
    Pipe call(req.bytes());
    MessageSeen seen = readMessage(call);
    EXPECT_EQ(seen.name, m.name);
    EXPECT_EQ(seen.type, m.type);
    // 0 because this is the first call on a new client.
    EXPECT_EQ(seen.seqid, 0);
    EXPECT_EQ(toText(seen.fields), toText(m.args));
    EXPECT_EQ(call.unread(), 0u);

    // The processor reads the call from req, runs the stub and writes any reply to rep. No
    // connection context is passed.
    ASSERT_TRUE(processor.process(req.proto, rep.proto, nullptr));
    EXPECT_EQ(req.unread(), 0u);
    ASSERT_EQ(stub->calls.size(), 1u);
    EXPECT_EQ(stub->calls[0], m.handlerSaw);

    // A one-way call must leave rep empty. There is nothing to read back.
    if (m.type == T_ONEWAY) {
      EXPECT_EQ(rep.unread(), 0u) << "a one-way call got a reply";
      continue;
    }
    // The reply is inspected from a copy, so the client can still read rep afterwards.
    Pipe reply(rep.bytes());
    MessageSeen answer = readMessage(reply);
    EXPECT_EQ(answer.name, m.name);
    EXPECT_EQ(answer.type, T_REPLY);
    EXPECT_EQ(answer.seqid, 0);
    EXPECT_EQ(toText(answer.fields), toText(m.reply));
    m.recv(client);
    // The client's recv must consume exactly the reply the processor wrote.
    EXPECT_EQ(rep.unread(), 0u);
  }
}

// ---- golden bytes ----

const Bytes kSetFlashSizeCall = cat({
    hex("80 01 00 01"), hex("00 00 00 0C"), str("setFlashSize"), hex("00 00 00 00"),
    hex("0A 00 01  01 02 03 04 05 06 07 08"),  // startAddr i64
    hex("08 00 02  FF FF FF FE"),              // size i32 -2
    hex("06 00 03  81 23"),                    // productType i16
    hex("00")});

// The client's encoding of setFlashSize must match the hand-written bytes exactly, including the
// header, sequence id 0 and field order.
TEST(IdlWire, SetFlashSizeCallBytes) {
  Pipe req, rep;
  Client client(rep.proto, req.proto);
  // 0x8123 wraps to -32477 as an int16_t, so the sign bit of the I16 field is exercised.
  client.send_setFlashSize(0x0102030405060708LL, -2, static_cast<int16_t>(0x8123));
  EXPECT_EQ(dump(req.bytes()), dump(kSetFlashSizeCall));
}

// Feeds the hand-written call straight to the processor. The handler must see the decoded values,
// and the reply must carry no success field.
TEST(IdlWire, VoidReplyIsTheStopByteAlone) {
  Pipe req(kSetFlashSizeCall), rep;
  auto stub = std::make_shared<StubHandler>();
  TarvexServicesProcessor processor(stub);
  ASSERT_TRUE(processor.process(req.proto, rep.proto, nullptr));
  // 72623859790382856 is 0x0102030405060708. -2 and -32477 come from the i32 and i16 bytes.
  EXPECT_EQ(stub->calls, std::vector<std::string>{"setFlashSize(72623859790382856, -2, -32477)"});
  // 80 01 00 02 is the reply header. It is followed by the same name and sequence id, and the
  // result is just the stop byte.
  Bytes expected = cat({hex("80 01 00 02"), hex("00 00 00 0C"), str("setFlashSize"), hex("00 00 00 00"), hex("00")});
  EXPECT_EQ(dump(rep.bytes()), dump(expected));
}

TEST(IdlWire, QuitIsOneWayAndGetsNoReply) {
  Pipe req, rep;
  Client client(rep.proto, req.proto);
  client.quit();
  // 80 01 00 04 marks a one-way message. The argument record is empty, so only the stop byte
  // follows the name and sequence id.
  Bytes expected = cat({hex("80 01 00 04"), hex("00 00 00 04"), str("quit"), hex("00 00 00 00"), hex("00")});
  EXPECT_EQ(dump(req.bytes()), dump(expected));

  auto stub = std::make_shared<StubHandler>();
  TarvexServicesProcessor processor(stub);
  ASSERT_TRUE(processor.process(req.proto, rep.proto, nullptr));
  EXPECT_EQ(stub->calls, std::vector<std::string>{"quit()"});
  // The processor writes nothing back for a one-way call.
  EXPECT_TRUE(rep.bytes().empty());
}

// The success field is written only when its isset flag is set, whatever value it holds.
TEST(IdlWire, ConnectResultWithAndWithoutItsFlag) {
  struct Case {
    bool flagged;
    bool value;
    const char* bytes;
  } cases[] = {
      {false, true, "00"},  // flag clear: nothing but the stop byte, whatever the value
      {true, false, "02 00 00 00 00"},
      {true, true, "02 00 00 01 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TarvexServices_connect_result r;
    r.success = c.value;
    r.__isset.success = c.flagged;
    Pipe out;
    r.write(out.proto.get());
    EXPECT_EQ(dump(out.bytes()), c.bytes);
  }
}

// An empty string result is still written as field 0 with length 0 once flagged, so the client can
// tell it from no result.
TEST(IdlWire, EmptyEfuseDumpStillCarriesItsField) {
  TarvexServices_dumpEfuse_result r;
  r.__isset.success = true;
  Pipe out;
  r.write(out.proto.get());
  EXPECT_EQ(dump(out.bytes()), "0B 00 00 00 00 00 00 00");
}

// Every ConnPara field is written with its zero or empty default even though no isset flag is set.
// Fields 1 and 7 are strings, 2 to 6 and 8 are I32, and 9 is I64.
TEST(IdlWire, DefaultConnParaWritesAllNineFields) {
  Pipe out;
  ConnPara().write(out.proto.get());
  Bytes expected = hex(
      "0B 00 01 00 00 00 00  08 00 02 00 00 00 00  08 00 03 00 00 00 00  08 00 04 00 00 00 00 "
      "08 00 05 00 00 00 00  08 00 06 00 00 00 00  0B 00 07 00 00 00 00  08 00 08 00 00 00 00 "
      "0A 00 09 00 00 00 00 00 00 00 00  00");
  EXPECT_EQ(dump(out.bytes()), dump(expected));
}

}  // namespace
}  // namespace idltest
