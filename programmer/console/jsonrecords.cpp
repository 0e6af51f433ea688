// The command line's JSON record files: the chip's image table, firmware commit
// steps, NVDS item operations, a boot-information and an image-information record.
#include "cmdlineserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>

#include <glog/logging.h>
#include <json/json.h>

#include "common/tempcleanup.h"

namespace {

// ------------------------------------------------------------------ writing

std::atomic<unsigned> g_tempSerial{0};

bool writeAll(int fd, const std::string& text)
{
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// The text goes to a new file beside the target, which replaces the target
// only once it is complete: a failed write leaves the old file whole.
int replaceFile(const std::string& path, const std::string& text)
{
  struct stat st {};
  // A NUL would silently name another file.
  bool refused = path.empty() || path.find('\0') != std::string::npos;
  const bool exists = !refused && ::stat(path.c_str(), &st) == 0;
  // What a plain open for writing would refuse: a folder, a device, a read-only file.
  if (exists && (!S_ISREG(st.st_mode) || ::access(path.c_str(), W_OK) != 0)) refused = true;
  std::string target = path;
  if (exists && !refused) {
    // Through a symbolic link the link stays and the file it names is replaced.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }

  int fd = -1;
  std::string temp;
  // SIGINT or SIGTERM before the rename takes the temporary with it.
  tempcleanup::Guard cleanup;
  if (!refused) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    tempcleanup::SignalsHeld held;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temp = dir + ".jsonrecord." + std::to_string(::getpid()) + "." + std::to_string(g_tempSerial++);
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd >= 0) cleanup.reset(temp);
  }
  if (fd < 0) {
    LOG(ERROR) << "failed to open file: " << path;
    return -1;
  }
  if (exists) (void)::fchmod(fd, st.st_mode & 07777);

  bool ok = writeAll(fd, text);
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    cleanup.discard();
    LOG(ERROR) << "failed to write file: " << path;
    return -1;
  }
  cleanup.release();
  return 0;
}

int writeJsonFile(const std::string& path, const Json::Value& root)
{
  std::string text;
  try {
    Json::StyledWriter writer;
    text = writer.write(root);
  } catch (const std::exception& e) {
    LOG(ERROR) << "failed to render json: " << e.what();
    return -1;
  }
  return replaceFile(path, text);
}

// The root with one list member, one object per record in list order; the
// member stays null for an empty list.
template <typename Record, typename ToObject>
int writeList(const std::string& path, Json::Value& root, const char* key, const std::vector<Record>& records,
              ToObject toObject)
{
  Json::Value& list = root[key];
  for (const Record& r : records) list.append(toObject(r));
  return writeJsonFile(path, root);
}

// ------------------------------------------------------------------ reading

int loadJsonFile(const std::string& path, Json::Value& root)
{
  if (path.empty() || path.find('\0') != std::string::npos || ::access(path.c_str(), F_OK) != 0) {
    LOG(ERROR) << "input json file not exist";
    return -1;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return -1;
  bool parsed = false;
  try {
    Json::Reader reader;  // default features: comments allowed and collected
    parsed = reader.parse(in, root, true);
  } catch (const std::exception&) {
    // The parser throws on nesting deeper than its limit.
    parsed = false;
  }
  in.close();
  if (!parsed) {
    LOG(ERROR) << "parse json file failed";
    return -1;
  }
  if (!root.isObject()) {
    LOG(ERROR) << "json root is not an object";
    return -1;
  }
  return 0;
}

// Members of one JSON object, each read in the kind its field needs; a member
// that is missing or null reads as 0 or the empty text.
class Members {
 public:
  explicit Members(const Json::Value& obj) : obj_(obj) {}

  // Writers store words as signed 32-bit numbers, so a word with its top bit
  // set comes back negative; hand-written files give it unsigned. Both forms
  // of a 32-bit word are taken, the low 32 bits kept; anything else is refused.
  bool word(const char* key, uint32_t& out) const
  {
    const Json::Value& v = member(key);
    if (v.isNull()) {
      out = 0;
      return true;
    }
    if (v.isInt64()) {
      const int64_t n = v.asInt64();
      if (n >= INT32_MIN && n <= int64_t(UINT32_MAX)) {
        out = static_cast<uint32_t>(n);
        return true;
      }
    }
    return wrongKind(key);
  }

  bool int32(const char* key, int32_t& out) const
  {
    uint32_t w = 0;
    if (!word(key, w)) return false;
    out = static_cast<int32_t>(w);
    return true;
  }

  bool text(const char* key, std::string& out) const
  {
    const Json::Value& v = member(key);
    if (v.isNull()) {
      out.clear();
      return true;
    }
    if (!v.isString()) return wrongKind(key);
    out = v.asString();
    return true;
  }

 private:
  const Json::Value& member(const char* key) const
  {
    static const Json::Value none;
    const Json::Value* v = obj_.isObject() ? obj_.find(key, key + std::strlen(key)) : nullptr;
    return v ? *v : none;
  }

  static bool wrongKind(const char* key)
  {
    LOG(ERROR) << "json member has the wrong kind: " << key;
    return false;
  }

  const Json::Value& obj_;
};

// Every element of a list member; anything but an array holds no element.
// Only objects make records.
template <typename Record, typename Fill>
int readList(const Json::Value& root, const char* key, std::vector<Record>& out, Fill fill)
{
  out.clear();
  const Json::Value* list = root.find(key, key + std::strlen(key));
  if (list && list->isArray()) {
    for (const Json::Value& element : *list) {
      if (!element.isObject()) {
        LOG(ERROR) << "json member has the wrong kind: " << key;
        return -1;
      }
      Record record;
      if (fill(Members(element), record) != 0) return -1;
      out.push_back(record);
    }
  }
  return 0;
}

// jsoncpp signals misuse by exceptions; none may leave these routines.
template <typename Body>
int guarded(Body body)
{
  try {
    return body();
  } catch (const std::exception& e) {
    LOG(ERROR) << "json record failed: " << e.what();
    return -1;
  }
}

}  // namespace

// ------------------------------------------------------------------ writers

int CmdLineServer::writeChipImgJson(const std::string& path, const ChipImage& image)
{
  return guarded([&] {
    Json::Value root(Json::objectValue);
    root["chip_secure"] = image.securityMode;
    return writeList(path, root, "images", image.images, [](const ImageInfo& i) {
      Json::Value o(Json::objectValue);
      o["index"] = i.index;
      o["pattern"] = i.pattern;
      o["version"] = i.version;
      o["bin_size"] = i.bin_size;
      o["check_sum"] = i.check_sum;
      o["load_addr"] = i.load_addr;
      o["run_addr"] = i.run_addr;
      o["spi_access_mode"] = i.spi_access_mode;
      o["boot_config"] = i.boot_config;
      o["comments"] = i.comments;
      return o;
    });
  });
}

int CmdLineServer::writeTRANSJson(const std::string& path, const std::vector<CommitEvent>& events)
{
  return guarded([&] {
    Json::Value root(Json::objectValue);
    return writeList(path, root, "events", events, [](const CommitEvent& e) {
      Json::Value o(Json::objectValue);
      o["index"] = e.index;
      o["action"] = e.action;
      o["result"] = e.result;
      return o;
    });
  });
}

int CmdLineServer::writeNVDSJson(const std::string& path, const std::vector<NVDSInfo>& items)
{
  return guarded([&] {
    Json::Value root(Json::objectValue);
    return writeList(path, root, "nvds", items, [](const NVDSInfo& n) {
      Json::Value o(Json::objectValue);
      o["tag_id"] = n.tagID;
      o["size"] = n.size;
      o["value"] = n.value;
      o["status"] = n.status;
      o["operation"] = n.operation;
      o["start_addr"] = n.start_addr;
      o["page_size"] = n.page_size;
      return o;
    });
  });
}

// ------------------------------------------------------------------ readers

int CmdLineServer::readBootJson(const std::string& path, tagBootInfo& info)
{
  return guarded([&] {
    Json::Value root;
    if (loadJsonFile(path, root) != 0) return -1;
    const Members m(root);
    uint32_t w[6] = {};
    if (!m.word("bin_size", w[0]) || !m.word("check_sum", w[1]) || !m.word("load_addr", w[2]) ||
        !m.word("run_addr", w[3]) || !m.word("spi_access_mode", w[4]) || !m.word("boot_config", w[5]))
      return -1;
    info.bin_size = w[0];
    info.check_sum = w[1];
    info.load_addr = w[2];
    info.run_addr = w[3];
    info.spi_access_mode = w[4];
    info.boot_config = w[5];
    return 0;
  });
}

int CmdLineServer::readImgInfoJson(const std::string& path, tagImgInfo& info)
{
  return guarded([&] {
    Json::Value root;
    if (loadJsonFile(path, root) != 0) return -1;
    static const char kImage[] = "image";
    const Json::Value* found = root.find(kImage, kImage + sizeof kImage - 1);
    const Json::Value img = found ? *found : Json::Value();
    if (!img.isNull() && !img.isObject()) {
      LOG(ERROR) << "json member has the wrong kind: image";
      return -1;
    }
    const Members m(img);
    tagImgInfo r{};
    uint32_t pattern = 0, version = 0;
    std::string comments;
    if (!m.word("pattern", pattern) || !m.word("version", version) || !m.word("bin_size", r.bin_size) ||
        !m.word("check_sum", r.check_sum) || !m.word("load_addr", r.load_addr) ||
        !m.word("run_addr", r.run_addr) || !m.word("spi_access_mode", r.spi_access_mode) ||
        !m.word("boot_config", r.boot_config) || !m.text("comments", comments) || !m.word("index", r.index))
      return -1;
    r.pattern = static_cast<uint16_t>(pattern);
    r.version = static_cast<uint16_t>(version);
    // The field holds 12 bytes and no terminator; a shorter text is zero-filled.
    std::memcpy(r.comments, comments.data(), std::min(comments.size(), sizeof r.comments));
    info = r;
    return 0;
  });
}

int CmdLineServer::readNVDSJson(const std::string& path, std::vector<NVDSInfo>& items)
{
  return guarded([&] {
    Json::Value root;
    if (loadJsonFile(path, root) != 0) return -1;
    const int r = readList(root, "nvds", items, [](const Members& m, NVDSInfo& n) {
      if (!m.int32("tag_id", n.tagID) || !m.int32("size", n.size) || !m.text("value", n.value) ||
          !m.int32("operation", n.operation) || !m.int32("start_addr", n.start_addr) ||
          !m.int32("page_size", n.page_size))
        return -1;
      n.status = false;
      // A write carries its data as hex text, two characters a byte.
      if (n.operation == 0 && static_cast<size_t>(n.size) != n.value.size() / 2) {
        LOG(ERROR) << "write nvds cmd size does not match the value size";
        return -1;
      }
      return 0;
    });
    if (r != 0) return -1;
    if (items.empty()) {
      LOG(ERROR) << "no NVDS cmd to run";
      return -1;
    }
    return 0;
  });
}

int CmdLineServer::readTRANSJson(const std::string& path, std::vector<CommitEvent>& events)
{
  return guarded([&] {
    Json::Value root;
    if (loadJsonFile(path, root) != 0) return -1;
    // Only index and action travel both ways; result is not read back.
    const int r = readList(root, "events", events, [](const Members& m, CommitEvent& e) {
      return m.int32("index", e.index) && m.text("action", e.action) && m.text("path", e.path) &&
                     m.text("bootinfo", e.bootinfo) && m.text("imageinfo", e.imageinfo)
                 ? 0
                 : -1;
    });
    if (r != 0) return -1;
    if (events.empty()) {
      LOG(ERROR) << "no transactions to commit";
      return -1;
    }
    return 0;
  });
}
