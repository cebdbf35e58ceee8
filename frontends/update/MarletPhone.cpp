/*
 * Forwards each MarletPhone call to the SARN client library and turns its non-zero results into
 * true. It also supplies the two fixed callbacks that every connection registers next to the
 * caller's download event callback.
 */
#include "frontends/update/MarletPhone.h"

#include "client/sarn/sarn_frontends.h"

namespace vemo::marlet {

unsigned char AcceptEfsProgress(const char*, std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t, std::uint32_t,
    std::uint32_t, void*)
{
    // Returns 1 on every call, whatever file, status or counts it gets.
    return 1;
}

void IgnoreAsyncMessage(unsigned short, unsigned char*, void*)
{
}

namespace {

class SarnMarletPhone final : public MarletPhone {
public:
    SarnContextHandle OpenPhonePort(std::uint16_t port) override { return SARN_OpenPhonePort(port); }
    void ClosePhonePort(SarnContextHandle handle) override { SARN_ClosePhonePort(handle); }
    bool IsPhoneConnected(SarnContextHandle handle) override { return SARN_IsPhoneConnected(handle) != 0; }
    bool DOWNLOAD_Ping(SarnContextHandle handle) override { return SARN_DOWNLOAD_Ping(handle) != 0; }
    void ConfigureCallBacks(SarnContextHandle handle, SarnSwdEventCallback downloadEvent) override
    {
        // The caller's callback goes between the two fixed ones, in the library's argument order.
        SARN_ConfigureCallBacks(handle, AcceptEfsProgress, downloadEvent, IgnoreAsyncMessage);
    }
    bool SetLogFlags(SarnContextHandle handle, std::uint32_t flags) override
    {
        return SARN_SetLogFlags(handle, flags) != 0;
    }
    bool DIAG_EXT_BUILD_ID_F(SarnContextHandle handle, std::string& softwareBuild, std::string& model) override
    {
        std::uint32_t hardware = 0;
        std::uint32_t mobileModel = 0;
        // Zero-filled, so a text the library leaves unwritten reads as empty.
        char build[SARN_EXT_BUILD_ID_TEXT_SIZE] = {};
        char name[SARN_EXT_BUILD_ID_TEXT_SIZE] = {};
        // On failure both output strings keep their previous contents. The hardware and model
        // numbers are read and then discarded.
        if (SARN_DIAG_EXT_BUILD_ID_F(handle, &hardware, &mobileModel, build, name) == 0) {
            return false;
        }
        softwareBuild = build;
        model = name;
        return true;
    }
};

} // namespace

std::shared_ptr<MarletPhone> makeSarnMarletPhone()
{
    return std::make_shared<SarnMarletPhone>();
}

void useServerMode()
{
    SARN_SetServerMode(1);
}

} // namespace vemo::marlet
