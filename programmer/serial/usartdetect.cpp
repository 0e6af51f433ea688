// Port auto-detection: every listed port gets one full connect, within a window of
// fixed passes and pauses.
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
    // The list is read once per call: listing the ports takes tens of milliseconds,
    // and on each of the passes it stretched the ten-second scan to forty.
    const QStringList ports = m_lister->availablePorts();
    for (int pass = 0; pass < DETECT_PASSES; ++pass) {
        sleepMs(DETECT_PAUSE_MS);
        for (const QString& port : ports) {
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
