// mintkey: creates the security material of one product from its product-arguments file.
#include <cstdio>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glog/logging.h>

#include "cmdline.h"
#include "mintkey/product_args.h"
#include "mintkey/productfolder.h"
#include "mintkey/productinfo.h"

namespace {

const char VERSION[] = "1.2.41.0823";
const char LOG_DIR_NAME[] = "log_mintkey";
const char EFUSE_BIN_FILE[] = "Encrypt_key_info.bin";
const char KEY_HASH_FILE[] = "Public_key_hash.txt";

// main returns these negative codes, and a POSIX parent sees them as the status modulo 256, so -18
// arrives as 238.
constexpr int EXIT_ARGS_FILE_MISSING = -18;
constexpr int EXIT_OUTPUT_NOT_CREATED = -30;
constexpr int EXIT_FAILED = -1;
constexpr size_t CWD_BUFFER_SIZE = 256;
constexpr int LOG_FILE_MAX_MB = 100;
// A batch_efuse value of 0 or 1 is refused before anything is written.
constexpr unsigned int BATCH_COUNT_MIN = 2;   // the base image counts as copy 1

bool isDirectory(const std::string& path)
{
    // opendir fails for a missing path, a plain file or an unreadable directory, so all three
    // count as not a directory.
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return false;
    closedir(dir);
    return true;
}

int fail(int status)
{
    // The word on stdout lets a calling script see the outcome without reading the log.
    printf("failed\n");
    return status;
}

} // namespace

void initLog(const char* programPath)
{
    char cwd[CWD_BUFFER_SIZE];
    std::string logDir = LOG_DIR_NAME;
    // A working directory longer than the 256-byte buffer makes getcwd fail, and the log folder
    // then falls back to a path relative to the process.
    if (getcwd(cwd, sizeof(cwd)) == nullptr)
        printf("get current path failed (maybe path is too deep)\n");   // log beside us, relative
    else
        logDir = std::string(cwd) + "/" + LOG_DIR_NAME;

    // A failed mkdir is only printed; logging is still initialised and will fail to open its files
    // later.
    if (!isDirectory(logDir) && mkdir(logDir.c_str(), 0700) != 0)
        printf("make log dir fail%s\n", logDir.c_str());

    google::InitGoogleLogging(programPath);
    // glog opens its file at the first message, so the directory and flags set here, after
    // InitGoogleLogging and before the first LOG, still take effect.
    FLAGS_log_dir = logDir;
    google::SetStderrLogging(0);
    FLAGS_colorlogtostderr = true;
    FLAGS_logbuflevel = 0;
    FLAGS_max_log_size = LOG_FILE_MAX_MB;
    FLAGS_stop_logging_if_full_disk = true;
}

int main(int argc, char* argv[])
{
    initLog(argv[0]);
    LOG(INFO) << "mintkey version:" << VERSION;
    LOG(INFO) << "mintkey start";

    cmdline::parser parser;
    parser.add<std::string>("product_args", 'a', "a json file which describe all product arguments",
                            true, "");
    parser.add<std::string>("output", 'o', "where mintkey generate", true, "");
    parser.add<std::string>("firmware_key", 'f',
                            "identify filename of firmware key, if not set, generate random firmware key",
                            false, "");
    parser.add<int>("product_id", 'i', "identify product id, don't use product id in product_args",
                    false, 0, cmdline::range_reader<int>(0, PRODUCT_ID_MAX));
    parser.add<std::string>("product_name", 'n',
                            "identify product name, don't use product name in product_args", false, "");
    parser.add<unsigned int>("batch_efuse", 'b', "number of generated eFuse group", false, 0);
    parser.add<std::string>("sign_type", 's',
                            "signature algorithm, don't use signature type in product_args", false, "");
    parser.add("help", 0, "print this message");
    // Parse errors and help are handled by the parser, which prints usage and exits, so they never
    // reach the log.
    parser.parse_check(argc, argv);

    const std::string argsPath = parser.get<std::string>("product_args");
    // Only existence is checked; an unreadable file is left for parseProductArguments to reject.
    if (access(argsPath.c_str(), F_OK) != 0) {
        LOG(ERROR) << "product arguments file not exist!";
        return fail(EXIT_ARGS_FILE_MISSING);
    }
    // An empty output names no folder: the whole key set would be made and then have nowhere to go.
    const std::string outPath = parser.get<std::string>("output");
    if (outPath.empty()) {
        LOG(ERROR) << "output path is empty!";
        return fail(EXIT_OUTPUT_NOT_CREATED);
    }

    tagProductArgs args;
    if (!parseProductArguments(argsPath, args)) {
        LOG(ERROR) << "parsing product args failed!";
        return fail(EXIT_FAILED);
    }

    // Command-line values override the file; without firmware_key a random key is used whatever
    // the file said.
    if (parser.exist("firmware_key")) {
        args.random_firmware_key = false;
        args.firmware_key_path = parser.get<std::string>("firmware_key");
    } else {
        args.random_firmware_key = true;
    }
    if (parser.exist("product_id"))
        args.product_id = parser.get<int>("product_id");
    if (parser.exist("product_name"))
        args.product_name = parser.get<std::string>("product_name");
    if (parser.exist("sign_type")) {
        const std::string& type = parser.get<std::string>("sign_type");
        // Any other value, including "Ecdsa" or "rsa", selects RSA.
        args.sign_type = (type == "ECDSA" || type == "ecdsa") ? SIGN_TYPE_ECDSA : SIGN_TYPE_RSA;
    }

    // Everything that can be refused is refused before the first file or folder is made.
    const bool batch = parser.exist("batch_efuse");
    // get returns the default 0 when the option is absent, which is why the count is checked only
    // when batch is set.
    const unsigned int batchCount = parser.get<unsigned int>("batch_efuse");
    if (batch && batchCount < BATCH_COUNT_MIN) {
        LOG(ERROR) << "invalid batch count[" << batchCount << "], at least " << BATCH_COUNT_MIN << "!";
        LOG(ERROR) << "Create batch efuse failed!";
        return fail(EXIT_FAILED);
    }
    if (!checkProductArguments(args)) {
        LOG(ERROR) << "CheckProductArguments failed!";
        LOG(ERROR) << "mintkey failed!";
        return fail(EXIT_FAILED);
    }

    ProductFolder folder;
    std::vector<std::string> existing;
    if (!isDirectory(outPath))
        LOG(INFO) << "output path not exist, creating path: " << outPath;
    // A folder already holding product files fills existing with their names and is refused
    // without being touched.
    const int opened = folder.open(outPath, existing);
    if (opened == ProductFolder::HOLDS_PRODUCT) {
        std::string names;
        for (const std::string& n : existing)
            names += (names.empty() ? "" : ", ") + n;
        LOG(ERROR) << "output folder " << outPath << " already holds a product's files (" << names
                   << "); they are kept and nothing is written";
        return fail(EXIT_FAILED);
    }
    if (opened != ProductFolder::OPENED) {
        LOG(ERROR) << "creating path : " << outPath << "failed!";
        return fail(EXIT_OUTPUT_NOT_CREATED);
    }

    if (!createInfo(args, folder.path())) {
        LOG(ERROR) << "mintkey failed!";
        return fail(EXIT_FAILED);
    }
    if (batch && !createBatchEfuseBin(folder.path(), EFUSE_BIN_FILE, KEY_HASH_FILE, batchCount)) {
        LOG(ERROR) << "Create batch efuse failed!";
        return fail(EXIT_FAILED);
    }
    // Every earlier failure returns before commit, so commit runs only after all files are
    // created.
    if (!folder.commit()) {
        LOG(ERROR) << "mintkey failed!";
        return fail(EXIT_FAILED);
    }

    LOG(INFO) << "mintkey successfully in" << outPath;
    printf("successfully\n");
    return 0;
}
