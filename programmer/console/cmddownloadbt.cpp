// Console command downloadBT: a firmware image into the Bluetooth core's flash
// of a TarvexII-family chip, optionally with a device name and address patched
// into a copy, and the GPIO that powers the core.
#include "cmdlineserver.h"

#include "console/cmdshared.h"

#include <QRegularExpression>

#include <glog/logging.h>

#include <iostream>
#include <string>

#include "chipInfo/chipinfo.h"
#include "fileoperate/binfileoperate.h"
#include "link/sleeper.h"

namespace {

const char* const SEPARATOR = "--------------------------------------";
const char* const SYNTAX_HELP = "correct syntax:  <Power Ctrl:GPIOType-GPIOPin-GPIOLevel>";
const char* const TYPE_HELP = "GPIO Type : NORMAL, MSIO, AON or NONE";
const char* const PIN_HELP = "GPIO Pin  : GPIO_0, GPIO_1......GPIO_33";
const char* const LEVEL_HELP = "GPIO Level: HIGH, LOW or H, L";
const char* const NONE_HINT = "if did not enable power ctrl use: NONE or NONE-NONE-NONE";
// The start address must be a multiple of this: 0x3000 passes, while 0x3800 leaves 2048 and is
// refused.
constexpr unsigned int BT_ALIGN = 4096;
constexpr int NAME_BYTES = 32;
constexpr int ADDRESS_DIGITS = 12;
constexpr unsigned int SETTLE_MS = 2000;
// Marks a PowerPin field as unset; a NONE result passes 255 in all three fields to downloadFlash.
constexpr unsigned char NO_PIN = 255;

enum : unsigned char { TYPE_NORMAL = 0, TYPE_AON = 3, TYPE_MSIO = 4 };

void say(const char* text) { console::line(text); }
void say(const QString& text) { console::line(console::toUtf8(text)); }

void sayExamples() {
  say("e.g.: NORMAL-GPIO_2-HIGH");
  say("e.g.: MSIO-GPIO_3-HIGH");
  say("e.g.: AON-GPIO_2-LOW");
}

// The tail every power-control error block ends with.
void sayHintEnd() {
  say(NONE_HINT);
  say("");
}

void sayPinError() {
  say(SEPARATOR);
  say("GPIOPin error!");
  say(SYNTAX_HELP);
  say(PIN_HELP);
  sayExamples();
  sayHintEnd();
}

// All fields start at NO_PIN, so a default PowerPin and a NONE result are the same value.
struct PowerPin {
  unsigned char type = NO_PIN;
  unsigned char pin = NO_PIN;
  unsigned char level = NO_PIN;
};

// Type-pin-level, or NONE; false after the error block is written.
bool parsePowerControl(const QString& arg, PowerPin& out) {
  // Empty parts are kept, so "NORMAL--HIGH" still yields three parts and fails later at the pin;
  // parts past the third are ignored.
  QStringList parts = arg.split(QLatin1Char('-'), Qt::KeepEmptyParts);
  // A bare "none", in any case, is one part; two more are added so it clears the three-part check
  // and reaches the NONE branch.
  if (arg.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) parts << "none" << "none";
  if (parts.size() < 3) {
    say(SEPARATOR);
    say("Power Ctrl error!");
    say(SYNTAX_HELP);
    say(TYPE_HELP);
    say(PIN_HELP);
    say(LEVEL_HELP);
    sayExamples();
    sayHintEnd();
    return false;
  }
  const QString type = parts.at(0).toLower();
  const QString level = parts.at(2).toLower();
  // The type is validated before the NONE test, so "FOO-none-none" is a type error, while
  // "NONE-x-y" is accepted as no power control.
  const bool none = type == QLatin1String("none");
  if (!none && type != QLatin1String("normal") && type != QLatin1String("msio") && type != QLatin1String("aon")) {
    say(SEPARATOR);
    say("GPIOType error!");
    say(SYNTAX_HELP);
    say(TYPE_HELP);
    sayExamples();
    sayHintEnd();
    return false;
  }
  // One "none" in any field drops the whole setting: "AON-none-HIGH" and "NORMAL-GPIO_2-none" both
  // give no power control without the other fields being checked.
  if (none || parts.at(1).compare(QLatin1String("none"), Qt::CaseInsensitive) == 0 ||
      level == QLatin1String("none")) {
    say("power contrl:NONE");
    out = PowerPin();
    return true;
  }
  // The number is the second underscore-separated part: "GPIO_5" splits into "GPIO" and "5", while
  // "GPIO5" stays one part and is a pin error.
  const QStringList pinParts = parts.at(1).split(QLatin1Char('_'), Qt::KeepEmptyParts);
  if (pinParts.size() < 2) {
    sayPinError();
    return false;
  }
  say("GPIOLevel: " + parts.at(2));
  if (level == QLatin1String("high") || level == QLatin1String("h")) {
    out.level = 1;
  } else if (level == QLatin1String("low") || level == QLatin1String("l")) {
    out.level = 0;
  } else {
    say(SEPARATOR);
    say("GPIOLevel error!");
    say(SYNTAX_HELP);
    say(LEVEL_HELP);
    sayExamples();
    sayHintEnd();
    return false;
  }
  // The whole number is checked: GPIO_258 must not become GPIO_2.
  bool isNumber = false;
  // Parsed with base 10 over the whole text, so "0x2" or "2a" fail, and "-1" parses but the range
  // checks below reject it.
  const int pin = pinParts.at(1).toInt(&isNumber, 10);
  if (!isNumber) {
    say("GPIOPin  :" + pinParts.at(1));
    sayPinError();
    return false;
  }
  // Built from the parsed number, so "GPIO_05" is shown as GPIO_5.
  const QString pinLine = QStringLiteral("GPIOPin  : GPIO_%1").arg(pin);
  say(pinLine);
  if (type == QLatin1String("normal")) {
    say("GPIOType : NORMAL");
    // NORMAL takes pins 2 to 33; MSIO and AON below take 0 to 7. Both ranges fit the byte that pin
    // is stored in.
    if (pin < 2 || pin > 33) {
      say(SEPARATOR);
      say("GPIOPin error!");
      say("GPIO Pin  : GPIO_2, GPIO_3......GPIO_33");
      say("if GPIOType is NORMAL, did not use GPIO_0, GPIO_1. the input pin is " + pinLine);
      sayHintEnd();
      return false;
    }
    out.type = TYPE_NORMAL;
  } else {
    const bool msio = type == QLatin1String("msio");
    say(msio ? "GPIOType : MSIO" : "GPIOType : AON");
    if (pin < 0 || pin > 7) {
      say(SEPARATOR);
      say("GPIOPin error!");
      say("GPIO Pin  : GPIO_0, GPIO_1......GPIO_7");
      say("the input pin is " + pinLine);
      sayHintEnd();
      return false;
    }
    out.type = msio ? TYPE_MSIO : TYPE_AON;
  }
  out.pin = static_cast<unsigned char>(pin);
  return true;
}

int fail() { return console::fail("download"); }

}  // namespace

int CmdLineServer::doCmdDownloadBT(QStringList& args) {
  bool isHex = false;
  // Only six or seven arguments get the start parsed; for any other count isHex stays false, so a
  // wrong count and a non-hex start give the same syntax block.
  const unsigned int start = args.size() == 6 || args.size() == 7 ? args.at(2).toUInt(&isHex, 16) : 0;
  if (!isHex) {
    say(SEPARATOR);
    say("syntax error!");
    say("correct syntax:downloadBT <file path> <start address(hex)> <Power Ctrl:GPIOType-GPIOPin-GPIOLevel> "
        "<name> <address(hex)> <S/N(optional)>");
    return fail();
  }
  if (start % BT_ALIGN != 0) {
    say(SEPARATOR);
    say("start address error!");
    say("correct syntax:  <start address(hex)> download start address should align(4K).");
    return fail();
  }
  PowerPin power;
  if (!parsePowerControl(args.at(3), power)) return fail();

  // The name is stored as UTF-8: its bytes are what the core has room for.
  QString name = args.at(4) == QLatin1String("default") ? QString() : args.at(4);
  // The limit is on UTF-8 bytes, not characters: eleven three-byte characters make 33 bytes and
  // are refused. "default" stands for no name.
  if (name.toUtf8().size() > NAME_BYTES) {
    say(SEPARATOR);
    say("the length of name should less than 32 bytes!");
    return fail();
  }
  // "default" means no address; named then tells an omitted address from one that is empty after
  // "0x" is removed.
  QString address = args.at(5) == QLatin1String("default") ? QString() : args.at(5);
  const bool named = args.at(5) != QLatin1String("default");
  if (address.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) address.remove(0, 2);
  // Counted after the "0x" prefix goes, so "0x" plus twelve digits passes; twelve hex digits are
  // six bytes.
  if (address.size() > ADDRESS_DIGITS) {
    say(SEPARATOR);
    say("the length of address should less than 6 bytes!");
    return fail();
  }
  static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]+$"));
  // The pattern needs at least one digit, so a bare "0x" is refused here even though its length
  // passed.
  if (named && !hexDigits.match(address).hasMatch()) {
    say(SEPARATOR);
    say("the address should be 1 to 12 hexadecimal digits!");
    return fail();
  }
  unsigned int serialNo = 0;
  if (args.size() == 7 && getSerialNo(args.at(6), serialNo) != 0) return fail();

  QString path = args.at(1);
  // With both name and address default the image file is downloaded as given; otherwise
  // modifyBTNameAddr must succeed first.
  if (!name.isEmpty() || !address.isEmpty()) {
    if (!vzBinFileOperate::modifyBTNameAddr(path, name, address)) {
      say(SEPARATOR);
      say("update name,address failed!");
      return fail();
    }
  }

  LOG(INFO) << "start get chip info, sn:" << serialNo;
  // This first connection only reads the chip version and is closed before the agent is chosen.
  if (m_jlink.connect(console::PROBE_SPEED_KHZ, serialNo, false) != 0) {
    say("connect device failed.");
    return fail();
  }
  chipType found = CHIP_NONE;
  if (m_jlink.readChipVersion(found) != 0) {
    say("read chip version failed.");
    return fail();
  }
  m_jlink.disconnect();
  LOG(INFO) << "finish get chip info";
  // A TarvexIIbt chip identifies as a TarvexII.
  if (found == CHIP_TARVEX2) found = CHIP_TARVEX2BT;
  // After the remap only the TarvexII family remains; any other chip is refused before any agent
  // update.
  if (found != CHIP_TARVEX2BT) {
    say("chip did not support download BT firmware.");
    return fail();
  }
  // Both settings are chosen for the Bluetooth type even when the chip reported TarvexII.
  const QString btType = QString::number(CHIP_TARVEX2BT);
  if (updateNVDStailReservedFromProductType(btType) != 0) return fail();
  if (updateJlinkAgentFromProductType(btType) != 0) {
    say("update agent failed.");
    return fail();
  }
  if (connect(serialNo, false) != 0) {
    LOG(ERROR) << "error connect";
    return fail();
  }
  sleepMs(SETTLE_MS);
  // The power fields come from parsePowerControl, 255 each when NONE was given.
  if (m_command.downloadFlash(path, start, FlashType::bt, power.type, power.pin, power.level) != 0) return fail();
  // A failed disconnect returns -1 without the "download" failure report, after the flash was
  // already written.
  if (disConnect() != 0) return -1;
  say("download success.");
  return 0;
}
