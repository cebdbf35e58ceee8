#include "com/storage/storage_mode.h"

namespace vemo::storage {

namespace {

constexpr DWORD kAccessMask = 0x3;
constexpr DWORD kShareMask = 0x70;
// Flags we accept and have no use for: priority and scratch tuning only
// speed up other implementations, simple mode is a subset of what we do.
constexpr DWORD kKnown = kAccessMask | kShareMask | STGM_TRANSACTED | STGM_CREATE | STGM_CONVERT | STGM_PRIORITY
    | STGM_DELETEONRELEASE | STGM_NOSCRATCH | STGM_NOSNAPSHOT | STGM_SIMPLE | STGM_DIRECT_SWMR;

HRESULT commonChecks(DWORD grfMode, Opening opening, OpenMode* mode, bool* replace)
{
    const DWORD access = grfMode & kAccessMask;
    const DWORD share = grfMode & kShareMask;
    if ((grfMode & ~kKnown) != 0 || access == kAccessMask || share > STGM_SHARE_DENY_NONE) {
        return STG_E_INVALIDFLAG;
    }
    if (grfMode & STGM_CONVERT) {
        return STG_E_INVALIDFLAG; // turning a plain file into a compound file is not offered
    }
    if (opening == Opening::Create ? access == STGM_READ : (grfMode & STGM_CREATE) != 0) {
        return STG_E_INVALIDFLAG;
    }
    *mode = OpenMode{access != STGM_READ, (grfMode & STGM_TRANSACTED) != 0, grfMode};
    *replace = (grfMode & STGM_CREATE) != 0;
    return S_OK;
}

} // namespace

HRESULT elementMode(DWORD grfMode, bool isStorage, Opening opening, OpenMode* mode, bool* replace)
{
    if ((grfMode & kShareMask) != STGM_SHARE_EXCLUSIVE || (grfMode & STGM_DELETEONRELEASE)) {
        return STG_E_INVALIDFLAG;
    }
    if (!isStorage && (grfMode & STGM_TRANSACTED)) {
        return STG_E_INVALIDFUNCTION;
    }
    return commonChecks(grfMode, opening, mode, replace);
}

HRESULT rootMode(DWORD grfMode, Opening opening, DocfileMode* mode, bool* replace)
{
    const HRESULT hr = commonChecks(grfMode, opening, &mode->open, replace);
    if (FAILED(hr)) {
        return hr;
    }
    if ((grfMode & STGM_DELETEONRELEASE) && opening != Opening::Create) {
        return STG_E_INVALIDFLAG;
    }
    mode->deleteOnRelease = (grfMode & STGM_DELETEONRELEASE) != 0;
    // A writer keeps everyone else out: its commits replace the file. A
    // reader keeps out whom its sharing mode denies.
    const DWORD share = grfMode & kShareMask;
    if (mode->open.write || share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_READ) {
        mode->lock = platform::FileLock::Exclusive;
    } else if (share == STGM_SHARE_DENY_WRITE) {
        mode->lock = platform::FileLock::Shared;
    } else {
        mode->lock = platform::FileLock::None;
    }
    return S_OK;
}

} // namespace vemo::storage
