// Port auto-detection: every port listed during the window gets one full connect.
#include "usart.h"
#include "logtext.h"

#include "link/sleeper.h"

#include <QSet>

#include <glog/logging.h>

int CUsart::getComsAutoDetect(std::vector<std::string>& names, int baudRate, int parity, int dataBits, int stopBits,
                              int flowControl)
{
    names.clear();
    LOG(INFO) << "auto detect uart port";
    QSet<QString> failed;
    QSet<QString> found;
    for (int pass = 0; pass < DETECT_PASSES; ++pass) {
        sleepMs(DETECT_PAUSE_MS);
        // Read on every pass so that a port plugged in during the window is tried at once;
        // the production lister answers from memory while the device folder is unchanged.
        for (const QString& port : m_lister->availablePorts()) {
            if (failed.contains(port) || found.contains(port))
                continue;
            const std::string name = u8(port);
            if (connectWithReset(port, baudRate, parity, dataBits, stopBits, flowControl) != 0) {
                failed.insert(port);
                LOG(INFO) << "uart port invalid: " << name;
                // A failed attempt leaves nothing open behind it.
                disconnect();
                continue;
            }
            names.push_back(name);
            found.insert(port);
            LOG(INFO) << "uart port: " << name;
            disconnect();
            LOG(INFO) << "disconnect port: " << name;
        }
    }
    LOG(INFO) << "auto detect uart port finish";
    return 0;
}
