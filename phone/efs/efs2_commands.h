// The EFS2 commands the module sends itself, each one direct exchange with
// its tries (efs2Exchange) and its own failure code. Stateless; the
// caller's thread blocks.
#pragma once

#include <string>
#include <vector>

#include "phone/efs/efs2_requests.h"
#include "phone/efs/efs_wire.h"

namespace vemo::phone::efs {

struct Efs2Stat {
    LONG mode = 0;
    LONG size = 0;
    LONG nlink = 0;
    LONG atime = 0;
    LONG mtime = 0;
    LONG ctime = 0;
};

struct Efs2DirEntry {
    ULONG type = 0; // 0 file, 1 directory, 2 link
    std::string name;
};

HRESULT efs2Hello(IOrvelConnection* connection);
HRESULT efs2Mkdir(IOrvelConnection* connection, const std::string& path);
HRESULT efs2Rmdir(IOrvelConnection* connection, const std::string& path);
HRESULT efs2Unlink(IOrvelConnection* connection, const std::string& path);
HRESULT efs2Chmod(IOrvelConnection* connection, const std::string& path, std::uint16_t mode);
HRESULT efs2CreateLink(IOrvelConnection* connection, const std::string& name, const std::string& target);
HRESULT efs2Stat(IOrvelConnection* connection, const std::string& path, Efs2Stat& stat);
HRESULT efs2Open(IOrvelConnection* connection, const std::string& path, ULONG oflag, ULONG mode, ULONG& descriptor);
HRESULT efs2Close(IOrvelConnection* connection, ULONG descriptor);
HRESULT efs2OpenDir(IOrvelConnection* connection, const std::string& path, ULONG& handle);
// One entry; an empty name is the end of the listing.
HRESULT efs2ReadDir(IOrvelConnection* connection, ULONG handle, ULONG sequence, Efs2DirEntry& entry);
HRESULT efs2CloseDir(IOrvelConnection* connection, ULONG handle);
// Close directory sent until one SendSync succeeds (at most five), the
// reply ignored: the clean-up after a failed listing.
void efs2CloseDirQuietly(IOrvelConnection* connection, ULONG handle);
// The four factory-image commands without data (start, end, prepare).
HRESULT efs2FactoryCommand(IOrvelConnection* connection, efs2::Command command);

// The NAND geometry of EFS2GetNandDeviceSpecs: device info as a direct
// exchange (reply capacity 256, its own failure code).
HRESULT efs2NandSpecs(IOrvelConnection* connection, DevInfo& specs);

} // namespace vemo::phone::efs
