// A module built as the suite builds its loadable components (hidden
// symbols, its static libraries kept inside): it reads and sets the
// process's state from its own image, so a test can check that every image
// of a process shares one log level, one time scale and one settings store.
#include "platform/log.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"
#include "platform/time_scale.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT double probeTimeScale()
{
    return vemo::platform::timeScale();
}
PROBE_EXPORT void probeSetTimeScale(double scale)
{
    vemo::platform::setTimeScale(scale);
}
PROBE_EXPORT int probeLogThreshold()
{
    return static_cast<int>(vemo::log::threshold());
}
PROBE_EXPORT void probeSetLogThreshold(int level)
{
    vemo::log::setThreshold(static_cast<vemo::log::Level>(level));
}

// The DWORD value `name` of HKEY_CURRENT_USER\<path> as this image's
// registry calls see it; -1 when there is none.
PROBE_EXPORT long long probeReadSetting(const char* path, const char* name)
{
    vemo::platform::UniqueHKey key;
    if (::RegOpenKeyEx(HKEY_CURRENT_USER, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return -1;
    }
    const auto value = vemo::platform::regGetDword(key.get(), name);
    return value ? static_cast<long long>(*value) : -1;
}
