// The stand-in's scenario file: probes, family, initial eFuse and faults from
// the file, and one chip kept across runs through its state file.
#include "jlinkfixture.h"
#include "imagesample.h"

#include "link/command.h"
#include "chip/statefile.h"

#include <sys/wait.h>

#include <cstdlib>

namespace {

// Tests of the scenario file that share one helper, writeScenario, to put the file in the work
// folder.
class Scenario : public JLinkTest
{
protected:
    // Every call writes the same path, scenario.json, truncating it, so each call replaces the
    // scenario before it. The returned path is what configureFromFile and the
    // TARVEX_SIMPROBE_SCENARIO variable are given. A failed open is only a non-fatal expectation,
    // and the path is still returned.
    QString writeScenario(const QString& json)
    {
        const QString path = work.filePath("scenario.json");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json.toUtf8());
        return path;
    }
};

TEST_F(Scenario, FileSetsProbesFamilyEfuseAndConnectFaults)
{
    const QString path = writeScenario(QStringLiteral(
        R"({"family": 2, "probes": [{"serial": 4711, "product": "bench probe"}, {"serial": 4712}],
            "connectFailures": 2, "efuse": "A1B2C3"})"));
    // The efuse string is taken as hex bytes: "A1B2C3" gives bytes 0xA1, 0xB2 and 0xC3, and the
    // checks below expect the byte after them to stay 0x00.
    ASSERT_TRUE(simprobe::configureFromFile(path.toStdString()));
    ASSERT_NE(simprobe::chip(), nullptr);
    EXPECT_EQ(simprobe::chip()->productType(), 2);
    EXPECT_EQ(simprobe::chip()->efuse()[0], 0xA1);
    EXPECT_EQ(simprobe::chip()->efuse()[2], 0xC3);
    EXPECT_EQ(simprobe::chip()->efuse()[3], 0x00);

    cjLinkAgency& a = agencyFor(CHIP_ZENTA);
    std::vector<JLINKARM_EMU_CONNECT_INFO> list;
    ASSERT_EQ(a.getEmulators(list, 10), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].SerialNumber, 4711u);
    EXPECT_EQ(probeProductName(list[0]), "bench probe");
    // Serial 4712 is the second probe of the file, the one without a product name, so
    // selectedSerial shows which probe the connect chose.
    unsigned int sn = 4712;
    ASSERT_EQ(a.connect(4000, sn, false), 0);
    // The file asks for two connect failures, and the expected count of 3 is two failed tries and
    // then the one that succeeds.
    EXPECT_TRUE(log.has("jlink connect cnt:3", google::GLOG_INFO));
    EXPECT_EQ(simprobe::selectedSerial(), 4712u);
}

// A bad file is refused whole: loaded directly it configures nothing, and named in the
// environment it leaves no probe to find and says on standard error which file is bad and why.
TEST_F(Scenario, BadFilesAreRefusedAndNamed)
{
    const std::string dir = work.path().toStdString();
    // Each row pairs the text of a scenario file with the reason expected on standard error. A
    // null text stands for a file that is never written.
    const struct {
        const char* text;  // nullptr: no file
        std::string why;
    } rows[] = {
        {nullptr, "cannot be read"},
        {"{\"family\": ", "is not JSON"},
        {"[1, 2]", "is not a JSON object"},
        {"{\"family\": \"four\"}", "has a value of the wrong type"},
        {"{\"family\": 9}", "names no chip family: 9"},
        {"{\"famly\": 4}", "has an unknown key: famly"},
        {"{\"family\": 4, \"stubNeverready\": true}", "has an unknown key: stubNeverready"},
        {"{\"probes\": [{\"serial\": 5, \"prodcut\": \"bench\"}]}", "has an unknown key: probes: prodcut"},
        {"{\"family\": 4, \"state\": \"gone/chip.state\"}",
         "names a state file whose folder does not exist: " + dir + "/gone"},
        {"{\"family\": 4, \"state\": \"/nonexistent-folder/chip.state\"}",
         "names a state file whose folder does not exist: /nonexistent-folder"},
        {"{\"flash\": \"absent.bin\"}", "names a flash file that cannot be read: " + dir + "/absent.bin"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text ? row.text : "no file");
        // Rows with text overwrite scenario.json. The null row names missing.json in the work
        // folder, which no row writes.
        const std::string file =
            row.text ? writeScenario(QString::fromUtf8(row.text)).toStdString() : dir + "/missing.json";
        EXPECT_FALSE(simprobe::configureFromFile(file));

        // The same file is given to a separate program run through the environment. Its arguments
        // follow the pattern of the last test: family, flash base, flash size in KiB, then the
        // command. Output goes to run.out and run.err, which are read back from the work folder.
        const std::string cmd =
            "TARVEX_SIMPROBE_SCENARIO='" + file + "' '" + PROBE_RUN + "' 4 0 1024 count >run.out 2>run.err";
        const int raw = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        // Exit status 101 is the failed connect: no bad file may leave a probe to find.
        EXPECT_EQ(WEXITSTATUS(raw), 101) << "the connect failed: no probe";
        QFile err(work.filePath("run.err"));
        ASSERT_TRUE(err.open(QIODevice::ReadOnly));
        const std::string text = err.readAll().toStdString();
        // The message must name the file exactly as it was passed, followed by the row's reason.
        EXPECT_NE(text.find("stand-in probe library: scenario file " + file + " " + row.why), std::string::npos) << text;
    }
    // The relative state path resolves against the work folder, as the expected message shows, and
    // refusing it must not create the folder.
    EXPECT_FALSE(QFileInfo::exists(work.filePath("gone")));
}

TEST_F(Scenario, FirmwareWrittenInOneRunIsThereInTheNext)
{
    // The relative state path puts chip.state in the work folder, next to the scenario.
    const QString path = writeScenario(QStringLiteral(R"({"family": 4, "state": "chip.state"})"));
    ASSERT_TRUE(simprobe::configureFromFile(path.toStdString()));
    copyStubs();
    const sim::Profile& p = *simprobe::chip()->profile();
    chipInfo::setFlashInfo(p.flashBase, p.flashSize / 1024);
    // A 2048-byte image built to load 0x4000 past the flash base.
    const Bytes image = afterBuildSample(p.flashBase + 0x4000, 2048, "kept");
    QFile f(work.filePath("kept_fw.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    f.close();

    {
        cjLinkAgency& a = agencyFor(CHIP_TARVEX2);
        unsigned int sn = 0;
        ASSERT_EQ(a.connect(4000, sn, false), 0);
        ASSERT_EQ(a.gotoDFU(), 0) << log.all();
        Command cmd;
        cmd.setConnection(&a);
        // Standard output is captured and dropped, which keeps the download's output out of the
        // test log.
        testing::internal::CaptureStdout();
        EXPECT_EQ(cmd.downloadFirmware(f.fileName()), 0) << log.all();
        testing::internal::GetCapturedStdout();
        cmd.setConnection(nullptr);
        ASSERT_EQ(a.disconnect(), 0);
    }
    // The state file must exist once the run has ended with the disconnect.
    ASSERT_TRUE(QFileInfo::exists(work.filePath("chip.state")));

    // The next run: a fresh library state from the same scenario.
    ASSERT_TRUE(simprobe::configureFromFile(path.toStdString()));
    // Configuring again from the same scenario stands for the next run, so the flash contents and
    // the image entry must come back from chip.state.
    EXPECT_EQ(simprobe::chip()->readFlash(p.flashBase + 0x4000, image.size()), image);
    EXPECT_EQ(simprobe::chip()->imageEntry(0).boot.loadAddr, p.flashBase + 0x4000);

    // chipsim keeps its chip in the same file format: either door opens the other's chip.
    sim::Chip served(4);
    // sim::loadChipState reads the same file. An eFuse byte that it changes and saves must appear
    // after the library configures again.
    ASSERT_TRUE(sim::loadChipState(served, work.filePath("chip.state").toStdString()));
    EXPECT_EQ(served.readFlash(p.flashBase + 0x4000, image.size()), image);
    served.efuse()[0x40] = 0x5A;
    ASSERT_TRUE(sim::saveChipState(served, work.filePath("chip.state").toStdString()));
    ASSERT_TRUE(simprobe::configureFromFile(path.toStdString()));
    EXPECT_EQ(simprobe::chip()->efuse()[0x40], 0x5A);
    EXPECT_EQ(simprobe::chip()->readFlash(p.flashBase + 0x4000, image.size()), image);

    // A state file of another family is not taken.
    const QString other = writeScenario(QStringLiteral(R"({"family": 5, "state": "chip.state"})"));
    ASSERT_TRUE(simprobe::configureFromFile(other.toStdString()));
    // Family 5 given the family-4 state file still configures, but its flash reads as erased 0xFF
    // bytes.
    EXPECT_EQ(simprobe::chip()->readFlash(p.flashBase + 0x4000, 16), Bytes(16, 0xFF));
}

// Two runs of a program, the scenario named in the environment: the second
// finds the image the first one wrote.
TEST_F(Scenario, SuccessiveProgramRunsSeeOneChip)
{
    writeScenario(QStringLiteral(R"({"family": 5, "state": "chip.state"})"));
    copyStubs();
    // The reference chip only supplies the family-5 profile, which gives the flash base and size
    // for the command line.
    sim::Chip reference(5);
    const sim::Profile& p = *reference.profile();
    const Bytes image = afterBuildSample(p.flashBase + 0x8000, 1500, "run one");
    QFile f(work.filePath("one_fw.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    f.close();

    const std::string prefix = "TARVEX_SIMPROBE_SCENARIO='" + work.filePath("scenario.json").toStdString() + "' '" +
                               PROBE_RUN + "' 5 " + std::to_string(p.flashBase) + " " +
                               std::to_string(p.flashSize / 1024) + " ";
    const std::string quiet = " >run.log 2>&1";
    // A run that did not exit normally maps to -1, so it can never match an expected status.
    auto status = [](int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; };
    // The count command's status goes from 0 before the download to 1 after it, across separate
    // processes, so the image must survive through chip.state.
    EXPECT_EQ(status(std::system((prefix + "count" + quiet).c_str())), 0);
    EXPECT_EQ(status(std::system((prefix + "download one_fw.bin" + quiet).c_str())), 0);
    EXPECT_EQ(status(std::system((prefix + "count" + quiet).c_str())), 1);
}

}  // namespace
