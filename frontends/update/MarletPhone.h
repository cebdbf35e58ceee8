// What the update program asks of the phone library, one call per library
// function it uses, so that the connection (and later the runs) work over
// libsarn_frontends in the program and over a scripted phone in tests. The
// library's implementation (makeSarnMarletPhone) forwards each call. Called
// on the dialog's thread; the library's own threads never call in here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef void* SarnContextHandle;
typedef unsigned char (*SarnSwdEventCallback)(unsigned char* eventRecord);

namespace vemo::marlet {

class MarletPhone {
public:
    virtual ~MarletPhone() = default;
    virtual SarnContextHandle OpenPhonePort(std::uint16_t port) = 0;
    virtual void ClosePhonePort(SarnContextHandle handle) = 0;
    virtual bool IsPhoneConnected(SarnContextHandle handle) = 0;
    virtual bool DOWNLOAD_Ping(SarnContextHandle handle) = 0;
    // The EFS progress callback that accepts everything, `downloadEvent`
    // and the asynchronous message callback that ignores everything.
    virtual void ConfigureCallBacks(SarnContextHandle handle, SarnSwdEventCallback downloadEvent) = 0;
    virtual bool SetLogFlags(SarnContextHandle handle, std::uint32_t flags) = 0;
    // The software build and model texts of the extended build id.
    virtual bool DIAG_EXT_BUILD_ID_F(SarnContextHandle handle, std::string& softwareBuild, std::string& model) = 0;
};

// The phone through the front ends' build of the client library.
std::shared_ptr<MarletPhone> makeSarnMarletPhone();
// SARN_SetServerMode with 1.
void useServerMode();

// The three callbacks registered at every connection.
unsigned char AcceptEfsProgress(const char* file, std::uint8_t operation, std::uint16_t status, std::uint8_t part,
    std::uint8_t parts, std::uint32_t done, std::uint32_t total, void* context);
void IgnoreAsyncMessage(unsigned short length, unsigned char* message, void* context);

} // namespace vemo::marlet
