// The library's filter interface: registered with a listener, it decides
// for each message whether that listener gets it. Called on the dispatcher's
// thread with the same six values as the listener; must not throw.
#pragma once

class CSarnEvents_Filter {
public:
    CSarnEvents_Filter() = default;
    CSarnEvents_Filter(const CSarnEvents_Filter&) = default;
    CSarnEvents_Filter& operator=(const CSarnEvents_Filter&) = default;
    virtual ~CSarnEvents_Filter() = default;

    // True delivers the message to the filter's listener.
    virtual bool acceptMessage(long PacketSize, unsigned char* Data, unsigned int Cat, long EventType,
        short RequesterInstanceId, unsigned long RequesterCallbackCode) = 0;
};
