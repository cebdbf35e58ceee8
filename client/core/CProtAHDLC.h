// The framing object of one communication manager: frames and writes
// outgoing packets through the COM port, reads raw bytes for the receive
// thread, sends the lone flag that resynchronises the phone, and switches a
// data phone into diagnostic mode with an AT command. Send, FlushPhoneBuffer,
// SetStartFlag and Data2DM run on caller threads, Receive on the receive
// thread. Data2DM pauses the port's other readers while it reads the answer.
#pragma once

#include <atomic>

class CSerialPort;
class DataLogFileHandler;

class CProtAHDLC {
public:
    // Baud-rate bits of Data2DM's mask.
    static constexpr int kMask19200 = 0x01;
    static constexpr int kMask115200 = 0x04;
    // How long Data2DM waits for the answer to one command, and its tries.
    static constexpr unsigned kAnswerWindowMs = 200;
    static constexpr int kTriesPerRate = 2;

    CProtAHDLC() = default;
    virtual ~CProtAHDLC() = default;
    CProtAHDLC(const CProtAHDLC&) = delete;
    CProtAHDLC& operator=(const CProtAHDLC&) = delete;

    // "AT$ZRDMG\r" at 19200 (bit 0) and then 115200 (bit 2) until the phone
    // answers with a 'K'; the port's rate is restored either way. A mask
    // with neither bit does nothing and returns false.
    virtual bool Data2DM(int baudrate_mask);
    // Sends 0x7E alone, closing whatever partial frame the phone holds.
    virtual bool FlushPhoneBuffer();
    // Returns the previous setting.
    virtual bool SetStartFlag(bool on);
    // Frames one packet (at most 4093 bytes) and writes it; the time-out is
    // only logged, the port bounds the write.
    virtual bool Send(const unsigned char* packet, int iSize, int iTimeout, bool leading);
    // Fills the first *size bytes with 0xFF, reads what the port has, and
    // writes the count back. False when the read took longer than timeout_ms.
    virtual bool Receive(unsigned char* buffer, int* size, int timeout_ms);

    void SetPort(CSerialPort* port) { m_pPort = port; }
    CSerialPort* GetPort() const { return m_pPort; }
    void SetLogHandler(DataLogFileHandler* log) { m_pLog = log; }

private:
    bool tryRate(int rate);

    std::atomic<bool> m_bStartFlag{false};
    CSerialPort* m_pPort = nullptr;
    // Set from the caller's thread while the receive thread logs.
    std::atomic<DataLogFileHandler*> m_pLog{nullptr};
};
