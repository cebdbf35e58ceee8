// The system message table for the codes this system meets. The texts are
// the ones the message table gives (a caller compares against "Unspecified
// error", and dumps show them to the technician), kept without line ends.
#include "com/hresult.h"

namespace vemo::com {
namespace {

// Texts by bare Win32 error number; systemMessageText reaches it both for FACILITY_WIN32 failures
// and for small non-negative codes, and an unlisted number gives nullptr.
const char* win32MessageText(DWORD code)
{
    switch (code) {
    // Reached for S_OK, since 0 falls in the 0..0xFFFF range of the last lookup.
    case 0: return "The operation completed successfully.";
    // Also the text S_FALSE (1) is given, as the message table answers it.
    case 1: return "Incorrect function.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    // E_ACCESSDENIED, E_HANDLE, E_OUTOFMEMORY and E_INVALIDARG get their texts from these entries
    // (5, 6, 14 and 87), since the switch in systemMessageText has no case for them.
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 8: return "Not enough storage is available to process this command.";
    case 11: return "An attempt was made to load a program with an incorrect format.";
    case 14: return "Not enough storage is available to complete this operation.";
    case 31: return "A device attached to the system is not functioning.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 50: return "The request is not supported.";
    case 80: return "The file exists.";
    case 87: return "The parameter is incorrect.";
    case 112: return "There is not enough space on the disk.";
    case 122: return "The data area passed to a system call is too small.";
    case 126: return "The specified module could not be found.";
    case 127: return "The specified procedure could not be found.";
    case 183: return "Cannot create a file when that file already exists.";
    case 234: return "More data is available.";
    case 259: return "No more data is available.";
    case 995: return "The I/O operation has been aborted because of either a thread exit or an application request.";
    // The same text as RPC_E_TIMEOUT in systemMessageText, so the two cannot be told apart by text
    // alone.
    case 1460: return "This operation returned because the timeout period expired.";
    // RPC_S_SERVER_UNAVAILABLE; HRESULT_FROM_WIN32 of it, 0x800706BA, reaches this entry through
    // the facility test.
    case 1722: return "The RPC server is unavailable.";
    default: return nullptr;
    }
}

} // namespace

// Tries three lookups in order: an exact match on the full HRESULT, then the Win32 table by the
// low 16 bits for FACILITY_WIN32 failures, then the Win32 table for values 0 through 0xFFFF. Every
// text is a string literal, so the pointer stays valid for the life of the program and must not be
// freed.
const char* systemMessageText(HRESULT hr)
{
    // Case labels compare the whole 32-bit value and must be distinct constants, so of two names
    // sharing a value, such as SELFREG_E_CLASS and CONNECT_E_ADVISELIMIT, only one could ever be
    // listed.
    switch (hr) {
    case E_UNEXPECTED: return "Catastrophic failure";
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_POINTER: return "Invalid pointer";
    case E_ABORT: return "Operation aborted";
    // E_FAIL is in FACILITY_NULL, so without this case it would fall through every test and get
    // nullptr.
    case E_FAIL: return "Unspecified error";

    case CLASS_E_NOAGGREGATION: return "Class does not support aggregation (or class object is remote)";
    case CLASS_E_CLASSNOTAVAILABLE: return "ClassFactory cannot supply requested class";
    case REGDB_E_READREGDB: return "Could not read key from registry";
    case REGDB_E_WRITEREGDB: return "Could not write key to registry";
    case REGDB_E_KEYMISSING: return "Could not find the key in the registry";
    case REGDB_E_CLASSNOTREG: return "Class not registered";
    case REGDB_E_IIDNOTREG: return "Interface not registered";
    case CO_E_NOTINITIALIZED: return "CoInitialize has not been called.";
    case CO_E_CLASSSTRING: return "Invalid class string";
    case CO_E_DLLNOTFOUND: return "DLL for class not found";
    case CO_E_ERRORINDLL: return "Error in the DLL";
    case CO_E_SERVER_EXEC_FAILURE: return "Server execution failed";
    case CO_E_SERVER_STOPPING: return "The object server is stopping";

    // These texts end with a full stop, unlike the generic ones above; a caller comparing text
    // must match it exactly.
    case RPC_E_DISCONNECTED: return "The object invoked has disconnected from its clients.";
    case RPC_E_SERVERFAULT: return "The server threw an exception.";
    case RPC_E_TIMEOUT: return "This operation returned because the timeout period expired.";
    case RPC_E_CHANGED_MODE: return "Cannot change thread mode after it is set.";

    case DISP_E_UNKNOWNINTERFACE: return "Unknown interface.";
    case DISP_E_MEMBERNOTFOUND: return "Member not found.";
    case DISP_E_PARAMNOTFOUND: return "Parameter not found.";
    case DISP_E_TYPEMISMATCH: return "Type mismatch.";
    case DISP_E_UNKNOWNNAME: return "Unknown name.";
    case DISP_E_NONAMEDARGS: return "No named arguments.";
    case DISP_E_BADVARTYPE: return "Bad variable type.";
    case DISP_E_EXCEPTION: return "Exception occurred.";
    case DISP_E_OVERFLOW: return "Out of present range.";
    case DISP_E_BADINDEX: return "Invalid index.";
    case DISP_E_ARRAYISLOCKED: return "Memory is locked.";
    case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters.";
    case DISP_E_PARAMNOTOPTIONAL: return "Parameter not optional.";

    case STG_E_INVALIDFUNCTION: return "Unable to perform requested operation.";
    // The %1 in this and the other storage texts is returned as it stands; nothing here fills it
    // in.
    case STG_E_FILENOTFOUND: return "%1 could not be found.";
    case STG_E_PATHNOTFOUND: return "The path %1 could not be found.";
    case STG_E_TOOMANYOPENFILES: return "There are insufficient resources to open another file.";
    case STG_E_ACCESSDENIED: return "Access Denied.";
    case STG_E_INVALIDHANDLE: return "Attempted an operation on an invalid object.";
    case STG_E_INSUFFICIENTMEMORY: return "There is insufficient memory available to complete operation.";
    case STG_E_INVALIDPOINTER: return "Invalid pointer error.";
    case STG_E_NOMOREFILES: return "There are no more entries to return.";
    case STG_E_DISKISWRITEPROTECTED: return "Disk is write-protected.";
    case STG_E_SEEKERROR: return "An error occurred during a seek operation.";
    case STG_E_WRITEFAULT: return "A disk error occurred during a write operation.";
    case STG_E_READFAULT: return "A disk error occurred during a read operation.";
    case STG_E_SHAREVIOLATION: return "A share violation has occurred.";
    case STG_E_LOCKVIOLATION: return "A lock violation has occurred.";
    case STG_E_FILEALREADYEXISTS: return "%1 already exists.";
    case STG_E_INVALIDPARAMETER: return "Invalid parameter error.";
    case STG_E_MEDIUMFULL: return "There is insufficient disk space to complete operation.";
    case STG_E_ABNORMALAPIEXIT: return "An API call exited abnormally.";
    case STG_E_INVALIDHEADER: return "The file %1 is not a valid compound file.";
    case STG_E_INVALIDNAME: return "The name %1 is not valid.";
    case STG_E_UNKNOWN: return "An unexpected error occurred.";
    case STG_E_UNIMPLEMENTEDFUNCTION: return "That function is not implemented.";
    case STG_E_INVALIDFLAG: return "Invalid flag error.";
    case STG_E_INUSE: return "Attempted to use an object that is busy.";
    case STG_E_NOTCURRENT: return "The storage has been changed since the last commit.";
    case STG_E_REVERTED: return "Attempted to use an object that has ceased to exist.";
    case STG_E_CANTSAVE: return "Can't save.";
    case STG_E_OLDFORMAT: return "The compound file %1 was produced with an incompatible version of storage.";
    case STG_E_OLDDLL: return "The compound file %1 was produced with a newer version of storage.";
    case STG_E_SHAREREQUIRED: return "Share.exe or equivalent is required for operation.";
    case STG_E_NOTFILEBASEDSTORAGE: return "Illegal operation called on non-file based storage.";
    case STG_E_EXTANTMARSHALLINGS: return "Illegal operation called on object with extant marshallings.";
    case STG_E_DOCFILECORRUPT: return "The docfile has been corrupted.";
    case STG_E_BADBASEADDRESS: return "OLE32.DLL has been loaded at the wrong address.";
    case STG_E_INCOMPLETE: return "The file download was aborted abnormally.  The file is incomplete.";
    case STG_E_TERMINATED: return "The file download has been terminated.";
    default: break;
    }
    // Win32 errors carried as HRESULTs, and bare Win32 numbers (which is
    // how the table answers small positive codes such as S_FALSE).
    if (FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_WIN32) {
        return win32MessageText(HRESULT_CODE(hr));
    }
    // Non-negative codes above 0xFFFF, such as CO_S_NOTALLINTERFACES (0x00080012) or
    // STG_S_CONVERTED, skip this and get nullptr.
    if (hr >= 0 && hr <= 0xFFFF) {
        return win32MessageText(static_cast<DWORD>(hr));
    }
    // Reached by any other failure with no case above, such as CO_E_OBJNOTCONNECTED or the
    // CONNECT_E_ codes.
    return nullptr;
}

} // namespace vemo::com
