// SIGINT and SIGTERM while a dump or a JSON record file is being written: the temporary
// goes with the process, and the output is either absent or whole.
#include "consolefixture.h"

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>

namespace {

// A program started in dir (with the environment given) that is not waited for.
struct Started {
  Started(const QString& dir, const std::string& program, const QStringList& args,
          const QStringList& env = QStringList()) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env) e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    process.setProcessEnvironment(e);
    process.setWorkingDirectory(dir);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QString::fromStdString(program), args);
    process.waitForStarted();
  }
  // The signal that ended the process, 0 when it exited.
  int endingSignal() {
    process.waitForFinished(30000);
    return process.exitStatus() == QProcess::CrashExit ? process.exitCode() : 0;
  }
  QProcess process;
};

// Names in dir that begin with prefix, joined by blanks.
std::string temporaries(const QString& dir, const QString& prefix) {
  return QDir(dir).entryList({prefix + "*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString();
}

TEST(RecordFileInterrupted, TemporaryGoesAndTheFileStaysAsItWas) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string target = (dir.path() + "/trans.json").toStdString();
  for (int sig : {SIGINT, SIGTERM}) {
    for (bool existed : {false, true}) {
      SCOPED_TRACE(std::to_string(sig) + (existed ? ", replacing a file" : ""));
      QFile::remove(dir.path() + "/trans.json");
      if (existed) writeAll(dir.path() + "/trans.json", "old");
      Started run(dir.path(), RECORDSIGNAL, {QString::fromStdString(target), QString::number(sig)});
      EXPECT_EQ(run.endingSignal(), sig);
      EXPECT_EQ(temporaries(dir.path(), ".jsonrecord."), "");
      if (existed)
        EXPECT_EQ(readAll(dir.path() + "/trans.json"), QByteArray("old"));
      else
        EXPECT_FALSE(QFileInfo::exists(dir.path() + "/trans.json"));
    }
  }
  // Without the signal the same program writes the file.
  Started run(dir.path(), RECORDSIGNAL, {QString::fromStdString(target), "0"});
  EXPECT_EQ(run.endingSignal(), 0);
  const QByteArray written = readAll(dir.path() + "/trans.json");
  EXPECT_TRUE(written.startsWith("{") && written.contains("\"index\" : 99")) << written.toStdString();
}

TEST_F(ConsoleProcess, DumpInterruptedLeavesNoTemporaryAndNoPartialFile) {
  QByteArray flash(1024 * 1024, '\0');
  for (int i = 0; i < flash.size(); ++i) flash[i] = char((i * 13) ^ (i >> 9));
  writeAll(path("initial.bin"), flash);
  scenario(0, "\"flash\": \"initial.bin\"");
  const std::string program = (app + "/programmer").toStdString();
  const QStringList env = {"TARVEX_SIMPROBE_SCENARIO=" + work + "/scenario.json", "LC_ALL=C.UTF-8"};
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    writeAll(path("old.bin"), "an earlier dump");
    Started run(work, program, {"dump", "0x01000000", "0x100000", "old.bin"}, env);
    // Signalled once its temporary is there.
    QElapsedTimer t;
    t.start();
    while (temporaries(work, ".dump_").empty() && t.elapsed() < 30000) usleep(200);
    ASSERT_NE(temporaries(work, ".dump_"), "") << "process state " << run.process.state() << ", exit code "
                                                << run.process.exitCode();
    usleep(2000);
    kill(run.process.processId(), sig);
    EXPECT_EQ(run.endingSignal(), sig);
    EXPECT_EQ(temporaries(work, ".dump_"), "");
    EXPECT_EQ(readAll(path("old.bin")), QByteArray("an earlier dump"));
  }
}

}  // namespace
