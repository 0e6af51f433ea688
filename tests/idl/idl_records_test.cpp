// Records and enumerations: names and values as clients and logs see them,
// text forms, and decoding of input that is out of order, mistyped or short.
#include <functional>

#include <gtest/gtest.h>

#include "TarvexServices.h"
#include "samples.h"
#include "servicelimits.h"
#include "wire_util.h"

namespace idltest {
namespace {

using namespace apache::thrift::protocol;
using apache::thrift::transport::TTransportException;

// Each case streams a value through text(). A value that names an enumerator prints that name, and
// any other value prints as a plain integer. Examples: SPI_TYPE 0, PIN_MUX 61, GPIO_PIN 48 and
// ConnType -1 all print as numbers. PIN_MUX 60 and QSPI_ID 8 are the MAX enumerators, one past the
// last numbered one.
TEST(IdlEnums, PrintNamesOrTheNumber) {
  struct Case {
    std::string printed, expected;
  } cases[] = {
      {text(static_cast<FlashType::type>(2)), "bt"},
      {text(static_cast<EfuseType::type>(1)), "testmode"},
      {text(static_cast<EfuseArea::type>(0)), "main"},
      {text(static_cast<SPI_TYPE::type>(0)), "0"},
      {text(static_cast<SPI_TYPE::type>(1)), "SPI"},
      {text(static_cast<SPI_TYPE::type>(2)), "QSPI"},
      {text(static_cast<PIN_MUX::type>(60)), "MAX"},
      {text(static_cast<PIN_MUX::type>(59)), "MUX59"},
      {text(static_cast<PIN_MUX::type>(61)), "61"},
      {text(static_cast<QSPI_ID::type>(8)), "MAX"},
      {text(static_cast<QSPI_ID::type>(7)), "ID7"},
      {text(static_cast<GPIO_PIN::type>(48)), "48"},
      {text(static_cast<GPIO_PIN::type>(47)), "PIN47"},
      {text(static_cast<GPIO_PIN::type>(0)), "PIN0"},
      {text(static_cast<ConnType::type>(-1)), "-1"},
      {text(static_cast<ConnType::type>(1)), "UART"},
  };
  // The strings are built into the table first, so a failing case reports both the printed and the
  // expected text.
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.expected);
}

// The expected counts show the layout of each enum. GPIO_PIN has 48 entries, PIN0 to PIN47, and no
// MAX. PIN_MUX has 61 entries: MUX0 to MUX59 plus MAX. QSPI_ID has 9 entries: ID0 to ID7 plus MAX.
TEST(IdlEnums, EveryEnumeratorIsThere) {
  struct Case {
    const char* name;
    // Held by reference to the generated value-to-name table, so the test checks the real map and
    // not a copy.
    const std::map<int, const char*>& map;
    size_t count;
  } cases[] = {
      {"ConnType", _ConnType_VALUES_TO_NAMES, 2}, {"EfuseType", _EfuseType_VALUES_TO_NAMES, 3},
      {"EfuseArea", _EfuseArea_VALUES_TO_NAMES, 3}, {"FlashType", _FlashType_VALUES_TO_NAMES, 3},
      {"SPI_TYPE", _SPI_TYPE_VALUES_TO_NAMES, 2}, {"GPIO_PIN", _GPIO_PIN_VALUES_TO_NAMES, 48},
      {"PIN_MUX", _PIN_MUX_VALUES_TO_NAMES, 61}, {"QSPI_ID", _QSPI_ID_VALUES_TO_NAMES, 9},
  };
  // The enum name is streamed into the failure message, so a wrong count says which table is off.
  for (const Case& c : cases) EXPECT_EQ(c.map.size(), c.count) << c.name;
  // Numbered enumerators are their own value, without gaps.
  for (int i = 0; i < 48; ++i) EXPECT_EQ(_GPIO_PIN_VALUES_TO_NAMES.at(i), "PIN" + std::to_string(i));
  // at() throws std::out_of_range if a number has no entry. GoogleTest then fails the test, so a
  // gap is caught as well as a wrong name.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(_PIN_MUX_VALUES_TO_NAMES.at(i), "MUX" + std::to_string(i));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(_QSPI_ID_VALUES_TO_NAMES.at(i), "ID" + std::to_string(i));
}

// Checks the text form of records: member order, nested records and lists, and how zero, empty and
// negative values print.
TEST(IdlRecords, TextForms) {
  ChipImage two;
  two.securityMode = true;
  // Shows that a record inside a list prints in full inside the brackets, separated by ", ".
  two.images.push_back(sampleImage());
  // Only index and comments are set, so every other member prints its default of 0 or empty.
  ImageInfo second;
  second.index = 1;
  second.comments = "b";
  two.images.push_back(second);

  Signal a;
  // type prints as a character: 65 shows as "A", and the default 0 prints as a NUL byte.
  a.type = 65;
  a.pin = GPIO_PIN::PIN3;
  // MAX is the enumerator at 60, so the record form uses the enum's name as well.
  a.mux = PIN_MUX::MAX;

  ConnPara negative;
  // Only the tail from the last "deviceSN" is compared, so this case checks just the sign of a
  // 64-bit member.
  negative.deviceSN = -5;

  // The explicit length of 34 keeps the embedded NUL. Building from the literal alone would stop
  // the string at "type=".
  const std::string nulSignal("Signal(type=\0, pin=PIN0, mux=MUX0)", 34);
  struct Case {
    std::string printed, expected;
  } cases[] = {
      {text(ConnPara()),
       "ConnPara(port=, baudate=0, parity=0, dataBits=0, stopBits=0, FlowControl=0, Device=, speed=0, deviceSN=0)"},
      {text(negative).substr(text(negative).rfind("deviceSN")), "deviceSN=-5)"},
      {text(ChipImage()), "ChipImage(securityMode=0, images=[], result=0)"},
      {text(two),
       "ChipImage(securityMode=1, images=[ImageInfo(index=9, pattern=42405, version=258, bin_size=123456, "
       "check_sum=-559038737, load_addr=16785408, run_addr=16785664, spi_access_mode=1, boot_config=2, "
       "comments=fw-1.2), ImageInfo(index=1, pattern=0, version=0, bin_size=0, check_sum=0, load_addr=0, "
       "run_addr=0, spi_access_mode=0, boot_config=0, comments=b)], result=0)"},
      {text(a), "Signal(type=A, pin=PIN3, mux=MAX)"},
      {text(Signal()), nulSignal},
      {text(ExternalFlash()), "ExternalFlash(type=0, cs=" + nulSignal + ", clk=" + nulSignal + ", mosi_io0=" +
                                  nulSignal + ", miso_io1=" + nulSignal + ", io2=" + nulSignal + ", io3=" +
                                  nulSignal + ", id=ID0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.expected);
}

// ---- decoding ----

template <class R>
void decode(R& r, const Bytes& body) {
  // The record reads its fields and the stop byte from the body. The check that nothing is left
  // unread catches a reader that stops early.
  Pipe in(body);
  r.read(in.proto.get());
  EXPECT_EQ(in.unread(), 0u);
}

// Builds a binary-protocol I32 field: type byte 0x08, a big-endian 16-bit id, then the value
// big-endian. For example, i32(2, 0x1234) gives 08 00 02 00 00 12 34.
Bytes i32(int16_t id, uint32_t v) {
  return Bytes{0x08, uint8_t(id >> 8), uint8_t(id), uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
// Builds a binary-protocol string field: type byte 0x0B, the id, then a 4-byte length. The length
// is written as three zero bytes and one byte of s.size(), which covers the short strings used
// here. For example, string(1, "ab") gives 0B 00 01 00 00 00 02 61 62.
Bytes string(int16_t id, const std::string& s) {
  return cat({Bytes{0x0B, uint8_t(id >> 8), uint8_t(id)}, hex("00 00 00"), Bytes{uint8_t(s.size())}, str(s)});
}
// A zero type byte ends a record's field list.
const Bytes kStop = hex("00");

TEST(IdlRecords, OnlyFieldsThatArriveChangeMemberAndFlag) {
  // The record starts filled with sample values, so a member the decoder touches without reason
  // would differ from expected.
  ConnPara p = sampleConnPara();
  decode(p, cat({string(1, "ttyS1"), kStop}));
  ConnPara expected = sampleConnPara();
  expected.port = "ttyS1";
  // Records are compared by their text form, which covers every member at once.
  EXPECT_EQ(text(p), text(expected));
  EXPECT_TRUE(p.__isset.port);
  // Only the field that arrived gets its isset flag, even though the other members hold values.
  EXPECT_FALSE(p.__isset.baudate || p.__isset.parity || p.__isset.dataBits || p.__isset.stopBits ||
               p.__isset.FlowControl || p.__isset.Device || p.__isset.speed || p.__isset.deviceSN);
}

TEST(IdlRecords, MistypedUnknownAndRepeatedFieldsAreHandled) {
  // A serialized ExternalFlash, embedded below as the payload of an unknown field. It makes the
  // reader skip a whole nested record.
  Pipe nested;
  sampleExternalFlash().write(nested.proto.get());
  struct Case {
    const char* what;
    Bytes body;
    int32_t index;
    bool indexFlag;
    int32_t pattern;
  } cases[] = {
      {"index sent as a string is skipped", cat({string(1, "ab"), i32(2, 0x1234), kStop}), 7, false, 0x1234},
      {"unknown id 42 with a nested record is skipped whole",
       cat({Bytes{0x0C, 0x00, 0x2A}, nested.bytes(), i32(1, 5), i32(2, 6), kStop}), 5, true, 6},
      {"fields in reverse order", cat({i32(2, 6), i32(1, 5), kStop}), 5, true, 6},
      {"a repeated field keeps its second value", cat({i32(1, 5), i32(1, 8), kStop}), 8, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageInfo r;
    // 7 marks a field that was never written: a case that skips index must leave 7 in place.
    r.index = 7;
    decode(r, c.body);
    EXPECT_EQ(r.index, c.index);
    EXPECT_EQ(r.__isset.index, c.indexFlag);
    EXPECT_EQ(r.pattern, c.pattern);
  }
}

// Decodes a list whose header names the wrong element type.
TEST(IdlRecords, ListElementTypeInTheHeaderIsNotTrusted) {
  Pipe image;
  sampleImage().write(image.proto.get());
  ChipImage r;
  // The header claims I32 elements; they are read as the declared records.
  decode(r, cat({hex("0F 00 02 08 00 00 00 01"), image.bytes(), kStop}));
  ASSERT_EQ(r.images.size(), 1u);
  EXPECT_EQ(text(r.images[0]), text(sampleImage()));
  EXPECT_TRUE(r.__isset.images);
}

// With the service's protocol settings, announced sizes are refused before
// anything is allocated, and short input ends in an exception, never a read
// past the buffer.
TEST(IdlRecords, BadSizesAndShortInputAreRefused) {
  // The expected limits follow from the cases. A list count of 65536 passes the count check, and
  // 65537 is refused. The string case uses 0x01000001, that is 16777217 bytes.
  struct Case {
    const char* what;
    Bytes body;
    bool list;
  } cases[] = {
      {"negative string size", hex("0B 00 04 FF FF FF FF 00"), false},
      {"string longer than the input", hex("0B 00 04 00 00 10 00 41 42"), false},
      {"string beyond the limit", hex("0B 00 04 01 00 00 01 41 42"), false},
      {"list count beyond the limit", hex("0F 00 02 0C 7F FF FF FF 00"), true},
      {"list count just beyond the limit", hex("0F 00 02 0C 00 01 00 01 00"), true},
      {"list count within the limit but beyond the input", hex("0F 00 02 0C 00 01 00 00 00"), true},
      {"input ends inside a field", hex("08 00 01 00 00"), false},
      {"no stop byte", hex("08 00 01 00 00 00 01"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe in(c.body);
    // The protocol comes from the service's own factory, so the service's size limits apply to
    // this read.
    auto proto = makeServiceProtocolFactory()->getProtocol(in.buf);
    ChipImage image;
    ChipInfo info;
    // The list cases use ChipImage because its field 2 is the images list. The other cases use
    // ChipInfo.
    if (c.list) {
      EXPECT_THROW(image.read(proto.get()), apache::thrift::TException);
    } else {
      EXPECT_THROW(info.read(proto.get()), apache::thrift::TException);
    }
  }
}

TEST(IdlRecords, ServiceLimitsLetRealSizesThrough) {
  // 1000 list elements and a 4096-byte string are sizes the service is meant to accept. They must
  // pass the same factory that refuses the cases above.
  std::vector<NVDSInfo> many(1000, sampleNvds()[0]);
  TarvexServices_nvds_args big;
  big.nvds = many;
  big.nvds[999].value = std::string(4096, 'F');

  Pipe p;
  big.write(p.proto.get());
  auto proto = makeServiceProtocolFactory()->getProtocol(p.buf);
  TarvexServices_nvds_args back;
  back.read(proto.get());
  EXPECT_EQ(back.nvds.size(), 1000u);
  EXPECT_EQ(back.nvds[999].value.size(), 4096u);
}

// ---- argument records on the server side ----

TEST(IdlArgs, ConnectArgumentsInAnyOrderAndMistyped) {
  Pipe para;
  sampleConnPara().write(para.proto.get());
  // 0C 00 02 makes the serialized ConnPara the struct field with id 2.
  const Bytes paraField = cat({hex("0C 00 02"), para.bytes()});

  TarvexServices_connect_args reversed;
  // The para field (id 2) is sent before ct (id 1), and both still land with their flags set.
  decode(reversed, cat({paraField, i32(1, 1), kStop}));
  EXPECT_EQ(reversed.ct, ConnType::UART);
  EXPECT_EQ(text(reversed.para), text(sampleConnPara()));
  EXPECT_TRUE(reversed.__isset.ct && reversed.__isset.para);

  TarvexServices_connect_args mistyped;
  // ct is sent as a string, so it is skipped and keeps its default, which is expected to be SWD.
  // para after it is still read.
  decode(mistyped, cat({string(1, "UART"), paraField, kStop}));
  EXPECT_EQ(mistyped.ct, ConnType::SWD);
  EXPECT_FALSE(mistyped.__isset.ct);
  EXPECT_EQ(text(mistyped.para), text(sampleConnPara()));
  EXPECT_TRUE(mistyped.__isset.para);
}

// Values that name no enumerator reach the handler as they came, so it can
// refuse them.
TEST(IdlArgs, OutOfRangeEnumerationValuesArriveUnchanged) {
  TarvexServices_connect_args connect;
  // 0xFFFFFFFF is read as the i32 -1 and stored without a range check.
  decode(connect, cat({i32(1, 0xFFFFFFFF), kStop}));
  EXPECT_EQ(static_cast<int>(connect.ct), -1);
  EXPECT_EQ(text(connect.ct), "-1");

  TarvexServices_downloadEfuse_args efuse;
  // type gets 9, which no EfuseType has. 0x80000000 arrives as INT32_MIN.
  decode(efuse, cat({i32(2, 9), i32(3, 0x80000000), kStop}));
  EXPECT_EQ(static_cast<int>(efuse.type), 9);
  EXPECT_EQ(static_cast<int>(efuse.area), INT32_MIN);

  TarvexServices_eraseAllFlash_args erase;
  decode(erase, cat({i32(1, 7), kStop}));
  EXPECT_EQ(text(erase.type), "7");
  // 7 prints as a number and is not mistaken for any enumerator such as bt.
  EXPECT_NE(erase.type, FlashType::bt);
}

TEST(IdlArgs, EmptyArgumentAndVoidResultRecordsSkipWhatTheyGet) {
  // Stray fields: an I32 with id 7 and a string with id 0. Records that declare no fields must
  // skip both and still consume the stop byte.
  const Bytes stray = cat({i32(7, 99), string(0, "x"), kStop});
  TarvexServices_getInfo_args getInfo;
  decode(getInfo, stray);
  TarvexServices_setFlashSize_result setFlashSize;
  decode(setFlashSize, stray);
  TarvexServices_setNVDSStartAddr_presult setNVDSStartAddr;
  decode(setNVDSStartAddr, stray);
  TarvexServices_setNVDSSectors_result setNVDSSectors;
  decode(setNVDSSectors, stray);
  Pipe out;
  // A void result writes nothing but the stop byte.
  setNVDSSectors.write(out.proto.get());
  EXPECT_EQ(dump(out.bytes()), "00");
}

}  // namespace
}  // namespace idltest
