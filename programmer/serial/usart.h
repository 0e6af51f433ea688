#ifndef TARVEX_SERIAL_USART_H
#define TARVEX_SERIAL_USART_H

// The serial link: boot-loader frames over one serial port, the RTS reset and
// ROM handshake, the DFU stub start of the families that need one, port
// auto-detection and NVDS batches.

#include "link/connection.h"
#include "serialline.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <vector>

struct SerialStubProfile;

class CUsart : public Connection
{
public:
    // Serial timings and limits; tests run them in virtual time, never shrunk.
    static constexpr int POLL_MS = 20;
    static constexpr int REPLY_POLLS = 300;
    static constexpr int LONG_REPLY_POLLS = 6000;
    static constexpr unsigned int RAM_PIECE = 1024;
    static constexpr unsigned int RAM_PIECE_PAUSE_MS = 20;
    static constexpr int RTS_PULSE_MS = 100;
    static constexpr int HANDSHAKE_ATTEMPTS = 100;
    static constexpr int ECHO_TO_RECOVERY_MS = 300;
    static constexpr int STUB_START_MS = 500;
    static constexpr int STUB_SETTLE_MS = 2000;
    static constexpr int DETECT_PASSES = 1000;
    static constexpr int DETECT_PAUSE_MS = 10;
    // One handshake attempt reads at most this many bytes and pieces.
    static constexpr int HANDSHAKE_MAX_BYTES = 256;
    static constexpr int HANDSHAKE_MAX_PIECES = 50;
    static constexpr unsigned int HANDSHAKE_FRAME_SIZE = 14;
    static constexpr unsigned int HANDSHAKE_REPLY_SIZE = 15;

    CUsart();
    CUsart(std::unique_ptr<SerialLine> line, std::shared_ptr<PortLister> lister);
    ~CUsart() override;
    CUsart(const CUsart&) = delete;
    CUsart& operator=(const CUsart&) = delete;

    int connect(QString portName, int baudRate, int parity, int dataBits, int stopBits, int flowControl);
    int disconnect();
    int getComs(std::vector<std::string>& names);

    int sendReq(unsigned char* frame, unsigned int len) override;
    int receiveRsp(unsigned char* buf, unsigned int* len) override;
    int receiveRsp4ExFlash(unsigned char* buf, unsigned int* len) override;
    bool checkReceiveData(const QByteArray& data);

    QByteArray valueToArray(unsigned int value, unsigned int count);
    void fillChecksum(QByteArray& frame, unsigned short totalLen);
    using Connection::fillChecksum;

    int getRegisterValue(unsigned int address, unsigned int* value);
    int setRegisterValue(unsigned int address, unsigned int value);
    int writeRam(unsigned int address, unsigned int len, const unsigned char* data);
    int readRam(unsigned int address, unsigned int len, unsigned char* data);

    // Reset and ROM handshake.
    int connectWithReset(QString portName, int baudRate, int parity, int dataBits, int stopBits, int flowControl);
    int recovery();
    int connectWithRecover(QString portName, int baudRate, int parity, int dataBits, int stopBits,
                           int flowControl);

    // DFU stub start.
    int gotoDFU();
    int kovuDFUPrc();
    int tarvex2DFUPrc();
    int tarvex2BTDFUPrc();
    int zentaDFUPrc();
    int dfuJump(unsigned int address);
    int dumpFlash(unsigned int address, unsigned int size, QString path);

    int getComsAutoDetect(std::vector<std::string>& names, int baudRate, int parity, int dataBits, int stopBits,
                          int flowControl);

    // NVDS batches.
    int usartNVDS(std::vector<NVDSInfo>& results, const std::vector<NVDSInfo>& items);
    int nvdsConfig(unsigned int startAddr, unsigned short pageSize);
    int nvdsWrite(unsigned short tag, unsigned short len, unsigned char* data);
    int nvdsRead(unsigned short tag, unsigned short& len, unsigned char* data);
    int nvdsErase(unsigned short tag);

    QString portName() const { return m_portName; }
    int baudRate() const { return m_baudRate; }
    bool isOpen() const { return m_serialPort->isOpen(); }

private:
    // Looks the port up, closes an open port and opens this one; -1 when the
    // name is neither listed nor a terminal device path, or the open fails.
    int openPort(const QString& portName, int baudRate, int parity, int dataBits, int stopBits, int flowControl);
    void storeSettings(const QString& portName, int baudRate, int parity, int dataBits, int stopBits,
                       int flowControl);
    int receive(unsigned char* buf, unsigned int* len, int polls);
    int handshake();
    int startStub(const SerialStubProfile& profile);

    std::unique_ptr<SerialLine> m_serialPort;
    std::shared_ptr<PortLister> m_lister;
    QString m_portName;
    int m_baudRate = 0;
    int m_parity = 0;
    int m_dataBits = 0;
    int m_stopBits = 0;
    int m_flowControl = 0;
};

#endif
