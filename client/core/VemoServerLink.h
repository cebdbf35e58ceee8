// What a command object in server mode needs of its connection to the phone
// server. The client library's core knows the server only through this
// interface; the connection itself, VemoServer (client/server), attaches to
// the server, binds the port's phone, relays its packets and implements it;
// tests implement it with a double. Failures of an exchange are thrown as
// VemoServerLink::Exception, which VemoServer::Exception names too.
// Owned by the context table; a command object only borrows it.
//
// Threads: one caller thread at a time per object; listeners are called on
// the connection's event thread.
#pragma once

#include <exception>
#include <string>
#include <utility>

class CSarnEvents_Filter;
class CSarnEvents_Listener;

class VemoServerLink {
public:
    class Exception : public std::exception {
    public:
        explicit Exception(std::string text)
            : m_text(std::move(text))
        {
        }
        const char* what() const noexcept override { return m_text.c_str(); }

    private:
        std::string m_text;
    };

    VemoServerLink() = default;
    virtual ~VemoServerLink() = default;
    VemoServerLink(const VemoServerLink&) = delete;
    VemoServerLink& operator=(const VemoServerLink&) = delete;

    // Binds the phone of COM port `comPort`, waiting up to timeoutMs for it
    // to be listed. True when a phone was found and bound.
    virtual bool connect(int comPort, unsigned long timeoutMs) = 0;
    // After a connect that bound no phone: why, in words (empty when the
    // link cannot tell).
    virtual std::string describeMissingPhone() { return std::string(); }
    // After a failed exchange: why the port's device is gone, in words that
    // name it, when the server knows it gone (empty otherwise).
    virtual std::string describeGoneDevice() { return std::string(); }
    // One request and its reply (without CRC bytes). *responseSize holds the
    // room of `response` on entry and the reply's length on return.
    virtual void sendSync(unsigned short requestSize, const unsigned char* request, unsigned short* responseSize,
        unsigned char* response, unsigned long timeoutMs) = 0;
    // Every packet of the bound phone goes to the listener (through the
    // filter, when one is given) on the connection's event thread.
    virtual void addEventListener(CSarnEvents_Listener* listener, CSarnEvents_Filter* filter) = 0;
    virtual void removeEventListener(CSarnEvents_Listener* listener) = 0;
    // True once the server this link reached has ended (it died, stopped or
    // stopped answering): requests sent to it may have been lost in flight,
    // and the link serves no more. False before it reached one. Any thread.
    virtual bool serverEnded() const { return false; }
};
