/*
 * Gives a run a private temporary folder for its product files and moves the finished set to the
 * target. open checks the target, refuses a folder that already holds product files, and makes the
 * temporary with mkdtemp, either inside the target or beside it, registering it with a tempcleanup
 * guard. commit syncs the files, then either renames the whole temporary folder onto a new target
 * or moves each file into an existing target without replacing anything, undoing those moves when
 * one fails. The destructor leaves an unfinished temporary folder to the guard's discard.
 */
#include "mintkey/productfolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glog/logging.h>

#include "common/tempcleanup.h"

const char INCOMPLETE_PREFIX[] = ".mintkey-incomplete-";

namespace {

const char* const PRODUCT_FILES[] = {"firmware.key", "sign.key", "sign_pub.key", "Encrypt_key_info.bin",
                                     "Public_key_hash.txt", "Mode_control.bin", "product.json"};
const char BATCH_SUFFIX[] = "_Encrypt_key_info.bin";
// Room for the target's name in the temporary folder's name.
constexpr size_t TARGET_NAME_IN_TEMP_MAX = 200;

// True for the seven fixed names and for batch copies such as "12_Encrypt_key_info.bin". The bare
// "_Encrypt_key_info.bin" fails the size check, and "x_Encrypt_key_info.bin" fails the digit
// check.
bool isProductFile(const std::string& name)
{
    for (const char* p : PRODUCT_FILES)
        if (name == p)
            return true;
    // A numbered batch copy: digits, then the suffix.
    const size_t suffixLen = sizeof(BATCH_SUFFIX) - 1;
    if (name.size() <= suffixLen || name.compare(name.size() - suffixLen, suffixLen, BATCH_SUFFIX) != 0)
        return false;
    return std::all_of(name.begin(), name.end() - suffixLen, [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    // Sorting makes the HOLDS_PRODUCT list and commit's move order independent of the order
    // readdir returns.
    std::sort(names.begin(), names.end());
    return names;
}

// Gets everything written so far onto the disk, so a power loss after the move cannot
// leave a product folder of empty files.
void syncFolder(const std::string& folder)
{
    // O_DIRECTORY makes the open fail on anything but a folder, and syncing is then simply
    // skipped.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    syncfs(fd);
    close(fd);
}

// Moves from/name to to/name unless to/name exists.
bool moveNoReplace(const std::string& from, const std::string& to, const std::string& name)
{
    const std::string src = from + "/" + name;
    const std::string dst = to + "/" + name;
    if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL or ENOSYS means RENAME_NOREPLACE is not offered here. Any other error, such as EEXIST
    // for a name already present, is a real failure.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a hard link refuses an existing name too.
    if (link(src.c_str(), dst.c_str()) != 0)
        return false;
    // The file is already in place under its new name, so the result does not depend on this
    // unlink.
    unlink(src.c_str());
    return true;
}

}  // namespace

std::vector<std::string> productFilesIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& n : entries(folder))
        if (isProductFile(n))
            found.push_back(n);
    return found;
}

ProductFolder::~ProductFolder()
{
    m_cleanup.discard();
}

int ProductFolder::open(const std::string& target, std::vector<std::string>& existing)
{
    existing.clear();
    m_target = target;
    // "out/" names the folder out.
    while (m_target.size() > 1 && m_target.back() == '/')
        m_target.pop_back();

    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as an existing target, while a
    // link to nothing fails here and is caught by the lstat below.
    m_targetExisted = stat(m_target.c_str(), &st) == 0;
    std::string base;
    if (m_targetExisted) {
        if (!S_ISDIR(st.st_mode))
            return CANNOT_CREATE;
        existing = productFilesIn(m_target);
        if (!existing.empty())
            return HOLDS_PRODUCT;
        // With an existing target, the temporary folder lives inside it, so the later per-file
        // moves stay within one file system.
        m_parent = m_target;
    } else {
        struct stat lst;
        if (lstat(m_target.c_str(), &lst) == 0)
            return CANNOT_CREATE;   // a dangling symbolic link
        const size_t slash = m_target.rfind('/');
        // For example, "out/a" gives parent "out" and base "a", "/a" gives parent "/", and "a"
        // gives parent ".".
        m_parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : m_target.substr(0, slash));
        base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
        // A base longer than 200 characters is left out of the temporary folder's name. The prefix
        // and the random letters still make that name unique.
        if (base.size() > TARGET_NAME_IN_TEMP_MAX)
            base.clear();
        base += "-";
    }

    std::string name = m_parent + "/" + INCOMPLETE_PREFIX + base + "XXXXXX";
    // Signals are held from mkdtemp until the guard is set, so the new folder cannot be created
    // without also being registered for cleanup.
    tempcleanup::SignalsHeld held;
    if (mkdtemp(&name[0]) == nullptr)
        return CANNOT_CREATE;
    m_temp = name;
    m_cleanup.reset(m_temp, tempcleanup::Kind::Folder);
    return OPENED;
}

bool ProductFolder::commit()
{
    // m_temp is empty when open never succeeded or when an earlier commit already succeeded.
    if (m_temp.empty())
        return false;
    tempcleanup::SignalsHeld held;
    syncFolder(m_temp);
    if (!m_targetExisted) {
        if (rename(m_temp.c_str(), m_target.c_str()) != 0) {
            LOG(ERROR) << "failed to move " << m_temp << " to " << m_target << ": " << strerror(errno);
            return false;
        }
        // The folder is now the target itself, so the guard must no longer remove it.
        m_cleanup.release();
        m_temp.clear();
        // Syncing the parent puts the new folder entry itself on disk.
        syncFolder(m_parent);
        return true;
    }

    const std::vector<std::string> names = entries(m_temp);
    std::vector<std::string> moved;
    for (const std::string& n : names) {
        // Files move in sorted order. On the first failure, the ones already moved are unlinked
        // from the target, and the rest stay in the temporary folder, which the guard still holds.
        if (!moveNoReplace(m_temp, m_target, n)) {
            LOG(ERROR) << "failed to move " << n << " into " << m_target << ": " << strerror(errno);
            // Ours only: each was moved under a name that did not exist.
            for (const std::string& m : moved)
                unlink((m_target + "/" + m).c_str());
            return false;
        }
        moved.push_back(n);
    }
    m_cleanup.discard();
    // Clearing m_temp makes a second commit return false.
    m_temp.clear();
    syncFolder(m_target);
    return true;
}
