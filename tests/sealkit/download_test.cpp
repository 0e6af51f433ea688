// What programmer makes of a secure image from the sealkit program: its readers find the
// image record 904 bytes before the end and treat it as signed, and in security mode the
// chip's table keeps the header's room reserved behind the body.
#include <QTemporaryDir>

#include "sealkitfixture.h"
#include "tests/link/simchip_fixture.h"

namespace {

using sealtest::runSealkit;
using sealtest::slice;

class SecureDownload : public SimChipTest {
};

TEST_F(SecureDownload, SignedImageIsRecognisedAndReservesItsHeader)
{
    const std::string d = dir.path().toStdString();
    const sealtest::RsaKeys& rsa = sealtest::sharedRsaKeys();
    sealtest::writeBytes(d + "/firmware.key", sealtest::mintkeyStyleKey(0x7777));
    sealtest::writeText(d + "/product.json", sealtest::productJson(5, "dl", 0));
    // Body of 3600 bytes: the 48-byte record ends below 0x01005000, the 904-byte header does not.
    const Bytes input = afterBuildImage(0x01004000, 3600 + 48, "secure");
    writeFile("app.bin", input);
    const std::string flashKB = std::to_string(chip->profile()->flashSize / 1024);
    const sealtest::RunResult r =
        runSealkit(d, {"--operation=sign", "--firmware_key=firmware.key", "--signature_key=" + rsa.priv,
                       "--signature_pub_key=" + rsa.pub, "--product_json_path=product.json", "-f", "app.bin", "-o",
                       "secure.bin", "-a", "0x01000000", "-z", flashKB, "-t", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes image = sealtest::readBytes(d + "/secure.bin");
    ASSERT_EQ(image.size(), input.size() + 856);

    bool isSigned = false;
    unsigned char info[48] = {0};
    const unsigned int size = static_cast<unsigned int>(image.size());
    ASSERT_EQ(cmd.getFirmwareInfo(&isSigned, image.data(), size, info), 0);
    EXPECT_TRUE(isSigned);
    EXPECT_EQ(Bytes(info, info + 48), slice(input, 3600, 48));

    chip->setSecurityMode(true);
    testing::internal::CaptureStdout();
    ASSERT_EQ(cmd.downloadFirmware(dir.filePath("secure.bin")), 0) << log.all();
    EXPECT_EQ(chip->readFlash(0x01004000, image.size()), image);
    ChipImage table;
    ASSERT_EQ(cmd.getImgInfo(table), 0);
    ASSERT_EQ(table.images.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(table.images[0].bin_size), 3600u);

    // The next 4 KB boundary lies inside the header: refused before program start.
    EXPECT_EQ(cmd.downloadFirmware(writeFile("next.bin", afterBuildImage(0x01005000, 1024 + 48))), -1);
    EXPECT_TRUE(log.hasError("Address conflict with firmware. start:1005000 end:1005430")) << log.all();
    EXPECT_EQ(chip->requestCount(sim::kProgramStart), 1u);
    EXPECT_EQ(cmd.downloadFirmware(writeFile("next.bin", afterBuildImage(0x01006000, 1024 + 48))), 0) << log.all();
    testing::internal::GetCapturedStdout();
}

}  // namespace
