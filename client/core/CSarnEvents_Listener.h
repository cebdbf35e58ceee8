// The library's listener interface: a program derives from it and registers
// its object with a command object's event dispatcher, which calls
// messageReceived on its own thread for every message the phone sends (the
// same six values as a port's connection event). The data is valid during
// the call only; a listener copies what it keeps and must not throw.
#pragma once

class CSarnEvents_Listener {
public:
    CSarnEvents_Listener() = default;
    CSarnEvents_Listener(const CSarnEvents_Listener&) = default;
    CSarnEvents_Listener& operator=(const CSarnEvents_Listener&) = default;
    virtual ~CSarnEvents_Listener() = default;

    virtual void messageReceived(long PacketSize, unsigned char* Data, unsigned int Cat, long EventType,
        short RequesterInstanceId, unsigned long RequesterCallbackCode) = 0;
};
