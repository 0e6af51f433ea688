/*
 * Turns a client's build output into the image the programmer downloads. A HEX file passes through
 * the HEX converter to a temporary flat image, and then through the BIN converter. A flat file
 * passes through the BIN converter only. Each input path is first checked by clientInputFile, and
 * out is cleared first, so a refused path or a missing converter leaves it empty.
 */
#include "serviceconvert.h"

#include <memory>

#include <QFile>
#include <QString>

#include <glog/logging.h>

#include "fileoperate/filefactory.h"
#include "servicepaths.h"

void convertHexFileForService(std::string& out, const std::string& hexFilePath, bool keepFlat) {
  out.clear();
  QString checked;
  if (!clientInputFile(hexFilePath, checked)) return;
  std::string tempPath;
  fileDataInfo info;
  std::unique_ptr<fileOperateBase> hex(vzfilefactory::getfactory(FILE_OPERATE_HEX));
  if (!hex) {
    LOG(ERROR) << "get hex factory fail";
    return;
  }
  if (!hex->fileConvert(tempPath, info, hexFilePath)) {
    LOG(ERROR) << "hex to bin fail:" << hexFilePath;
    return;
  }
  // The HEX converter is released before the BIN one is made, so only one converter object is
  // alive at a time.
  hex.reset();
  std::unique_ptr<fileOperateBase> bin(vzfilefactory::getfactory(FILE_OPERATE_BIN));
  if (!bin) {
    LOG(ERROR) << "get bin factory fail";
    return;
  }
  // A failed after-build step is only logged. The temporary flat image is still removed below
  // unless keepFlat is set.
  if (!bin->fileConvert(out, info, tempPath)) LOG(ERROR) << "bin file afterbuild fail:" << tempPath;
  // A HEX file that holds an after-build image converts to that flat image itself,
  // which is then the answer and stays.
  if (!keepFlat && out != tempPath) QFile::remove(QString::fromStdString(tempPath));
}

void convertBinFileForService(std::string& out, const std::string& binFilePath) {
  out.clear();
  LOG(INFO) << "old bin:" << binFilePath;
  QString checked;
  if (!clientInputFile(binFilePath, checked)) return;
  std::unique_ptr<fileOperateBase> bin(vzfilefactory::getfactory(FILE_OPERATE_BIN));
  if (!bin) {
    LOG(ERROR) << "get bin factory fail";
    return;
  }
  fileDataInfo info;
  if (!bin->fileConvert(out, info, binFilePath)) LOG(ERROR) << "bin file afterbuild fail:" << binFilePath;
}
