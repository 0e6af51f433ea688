// The output folder of one mintkey run. A product's key set is written whole or not at
// all: every file goes into a private temporary folder, which is moved into place only
// once the set is complete. A folder that already holds a product's files is never
// written into, so a product's keys are never replaced.
#ifndef TARVEX_MINTKEY_PRODUCTFOLDER_H
#define TARVEX_MINTKEY_PRODUCTFOLDER_H

#include <string>
#include <vector>

#include "common/tempcleanup.h"

// Temporary folders start with this; a folder so named is an interrupted run's
// leftover, never a product.
extern const char INCOMPLETE_PREFIX[];

// The names in folder that are outputs of a product (its seven files and numbered
// eFuse key images), sorted. Empty when the folder cannot be read.
std::vector<std::string> productFilesIn(const std::string& folder);

class ProductFolder {
public:
    enum {
        OPENED = 0,
        CANNOT_CREATE = -1,    // target is no folder, or no folder can be made beside it
        HOLDS_PRODUCT = -2,    // target already holds a product's files
    };

    ProductFolder() = default;
    // An uncommitted temporary folder goes with its content.
    ~ProductFolder();
    ProductFolder(const ProductFolder&) = delete;
    ProductFolder& operator=(const ProductFolder&) = delete;

    // Checks target and makes the temporary folder (mode 0700): beside target when
    // target does not exist yet, inside it when it does. HOLDS_PRODUCT fills existing
    // with the product files found there; nothing is made then.
    int open(const std::string& target, std::vector<std::string>& existing);

    // Where the set is written.
    const std::string& path() const { return m_temp; }

    // Moves the complete set into place. A new target is the renamed temporary folder;
    // into an existing one the files are moved one by one, none replacing a file, and
    // all taken back when one cannot be moved. SIGINT and SIGTERM wait until it is
    // done. False (nothing in place, the temporary removed) on failure.
    bool commit();

private:
    std::string m_target;
    std::string m_parent;
    std::string m_temp;
    bool m_targetExisted = false;
    tempcleanup::Guard m_cleanup;   // the temporary folder, removed on a signal
};

#endif
