// The flat C interface's EFS transfers through the phone server: each goes
// to the context's EFS client (server mode only) and turns its recorded
// error into the result. They write nothing to the text log themselves.
#include <string>

#include "client/core/text_copy.h"
#include "client/sarn/sarn_frame.h"
#include "client/server/EFS.h"

using namespace vemo::sarn;
using vemo::client::orEmpty;

namespace {

// Looks the context's EFS client up, runs `operation` on it and reads its
// error: false without a client, for a false result or a recorded error,
// and for any exception.
template <typename Operation>
SarnBool withEfs(const char* function, SarnContextHandle handle, Operation&& operation) noexcept
{
    return guarded<SarnBool>(function, [&]() -> SarnBool {
        const std::shared_ptr<EFS> efs = Sarn_ResourceManager::LeaseEFS(handle);
        if (!efs || !operation(*efs)) {
            return 0;
        }
        bool error = false;
        std::string text;
        efs->GetErrorInfo(error, text);
        return error ? 0 : 1;
    });
}

} // namespace

extern "C" {

SARN_API SarnBool SARN_EfsRmTree(SarnContextHandle hResourceContext, const char* sEfsFolder)
{
    const std::string folder = orEmpty(sEfsFolder);
    return withEfs(__func__, hResourceContext, [&](EFS& efs) { return efs.EfsRmTree(folder.c_str()); });
}

SARN_API SarnBool SARN_CreateCEFS(SarnContextHandle hResourceContext, const char* sLocalFile)
{
    const std::string file = orEmpty(sLocalFile);
    return withEfs(__func__, hResourceContext,
        [&](EFS& efs) { return efs.CreateCEFS("", "", "", file.c_str(), "", 0, 0, 0, 0); });
}

SARN_API SarnBool SARN_DownloadPRL(SarnContextHandle hResourceContext, int16_t iPrlIndex, const char* sLocalFile)
{
    const std::string file = orEmpty(sLocalFile);
    return withEfs(__func__, hResourceContext, [&](EFS& efs) { return efs.DownloadPRL(iPrlIndex, file.c_str()); });
}

SARN_API SarnBool SARN_UploadPRL(SarnContextHandle hResourceContext, int16_t iPrlIndex, const char* sLocalFile)
{
    const std::string file = orEmpty(sLocalFile);
    return withEfs(__func__, hResourceContext, [&](EFS& efs) { return efs.UploadPRL(iPrlIndex, file.c_str()); });
}

SARN_API void SARN_EFS_GetErrorInfo(SarnContextHandle hResourceContext, SarnBool* pbError, char* sErrorText,
    uint32_t iBufferSize)
{
    guarded<void>(__func__, [&] {
        // Only an existing client has an error to tell: none is made here.
        const std::shared_ptr<EFS> efs = Sarn_ResourceManager::FindEFS(hResourceContext);
        if (!efs) {
            return;
        }
        copyErrorInfo(*efs, pbError, sErrorText, iBufferSize);
    });
}

} // extern "C"
