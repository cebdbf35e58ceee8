// Loads arbitrary bytes as a record image file and reads every region.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agents/download/image/CRecordFileImage.h"
#include "agents/download/image/PhoneImageException.h"

// Writes the input into an anonymous memory file and loads it through its /proc/self/fd path. It
// then reads each region whole from the region's start. A PhoneImageException from a read is
// swallowed, so only other failures stop the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int descriptor = memfd_create("record-image", MFD_CLOEXEC);
    if (descriptor < 0) {
        return 0;
    }
    // An empty input skips the write and is loaded as an empty file; a short write skips the load.
    if (size == 0 || write(descriptor, data, size) == static_cast<ssize_t>(size)) {
        CRecordFileImage image;
        if (image.Load("/proc/self/fd/" + std::to_string(descriptor))) {
            std::vector<BYTE> buffer;
            for (size_t i = 0; i < image.GetRegionCount(); ++i) {
                const int region = static_cast<int>(i);
                buffer.resize(image.GetSize(region));
                try {
                    image.Read(image.GetStart(region), buffer.data(), image.GetSize(region), region);
                } catch (const PhoneImageException&) {
                }
            }
        }
    }
    // Reached whether or not the load succeeded.
    close(descriptor);
    return 0;
}
