// The console commands as a user meets them: the programmer program copied
// into a folder of its own (with config/), run in a working directory that
// holds the DFU stubs, config/flash_id.json and a scenario for the stand-in
// probe library; stdout bytes and exit status come back, and the simulated
// chip is read from the state the stand-in saved at close.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "chipInfo/chipinfo.h"
#include "jlink/simprobe.h"
#include "stubcopy.h"

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

inline QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// Our own flash table: the simulated chip's internal flash (id 5A4014) with
// the erase time a test chooses.
inline QByteArray flashTable(int eraseSeconds, int sizeKB = 1024) {
  return QByteArray("[\n  {\"name\": \"sim internal\", \"id\": \"5A4014\", \"size\": ") + QByteArray::number(sizeKB) +
         ", \"unit\": \"K\", \"eraseTime\": \"" + QByteArray::number(eraseSeconds) + "s\"}\n]\n";
}

// Progress percentages vary with sizes; the outcome lines are what the tests pin.
inline std::string withoutProgress(const std::string& out) {
  static const std::regex percent("(^|\n)[0-9]+%(?=\n)");
  std::string s = std::regex_replace(out, percent, "$1");
  // Blank lines left behind by the removal.
  std::string r;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\n' && (i == 0 || s[i - 1] == '\n'))) r += s[i];
  return r;
}

inline void copyStubsInto(const QString& dir) { ASSERT_TRUE(copyStubFolders(dir)) << dir.toStdString(); }

class ConsoleProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    app = root.path() + "/app";
    work = root.path() + "/work";
    QDir().mkpath(app + "/config");
    QDir().mkpath(work + "/config");
    ASSERT_TRUE(QFile::copy(QStringLiteral(PROGRAMMER), app + "/programmer"));
    QFile::setPermissions(app + "/programmer", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDirIterator it(QStringLiteral(TARVEX_CONFIG_DIR), QDir::Files);
    while (it.hasNext()) {
      const QString f = it.next();
      QFile::copy(f, app + "/config/" + QFileInfo(f).fileName());
    }
    copyStubsInto(work);
    writeAll(work + "/config/flash_id.json", flashTable(0));
    scenario(0);
  }
  void TearDown() override {
    simprobe::configure(simprobe::Scenario{});
    chipInfo::reset();
  }

  // The chip behind the probes; extra is more JSON members of the scenario.
  void scenario(int family, const std::string& extra = "") {
    std::string text = "{\"family\": " + std::to_string(family) + ", \"state\": \"chip.state\"";
    if (!extra.empty()) text += ", " + extra;
    text += "}";
    writeAll(work + "/scenario.json", QByteArray::fromStdString(text));
  }

  RunResult run(const std::vector<std::string>& args) { return runWith(args, (work + "/scenario.json").toStdString()); }

  // As run, with the stand-in's scenario variable set to scen.
  RunResult runWith(const std::vector<std::string>& args, const std::string& scen) {
    RunResult r;
    const std::string outPath = (root.path() + "/stdout.txt").toStdString();
    const std::string errPath = (root.path() + "/stderr.txt").toStdString();
    const std::string program = (app + "/programmer").toStdString();
    const std::string dir = work.toStdString();
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(120);
      setenv("TARVEX_SIMPROBE_SCENARIO", scen.c_str(), 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || err < 0) _exit(121);
      dup2(fd, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(122);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readAll(QString::fromStdString(outPath)).toStdString();
    r.err = readAll(QString::fromStdString(errPath)).toStdString();
    return r;
  }

  // The chip as the last run left it (null when no state was saved).
  sim::Chip* savedChip() {
    if (!QFileInfo::exists(work + "/chip.state")) return nullptr;
    if (!simprobe::configureFromFile((work + "/scenario.json").toStdString())) return nullptr;
    return simprobe::chip();
  }

  QString path(const QString& name) const { return work + "/" + name; }

  QTemporaryDir root;
  QString app;
  QString work;
};
