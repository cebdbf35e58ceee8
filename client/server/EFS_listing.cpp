// The EFS client's folder listing, CEFS image and roaming-list transfers.
#include <cstring>
#include <new>

#include "client/server/CVEMOServer.h"
#include "client/server/EFS.h"
#include "client/server/efs_local_files.h"
#include "com/bstr.h"
#include "com/memory_stream.h"
#include "interfaces/orvel_modules.h"

using vemo::com::Bstr;
using vemo::com::check;
using vemo::com::ComPtr;

namespace {

// Owns the names an enumerator hands out.
struct NameHolder {
    // The name starts null, so a Next call that hands out nothing leaves nothing to free. Each
    // turn of the read loop builds a fresh holder, so every name is freed once, whether it is
    // listed or a failure ends the loop.
    BSTR name = nullptr;
    ~NameHolder() { SysFreeString(name); }
};

} // namespace

// Runs on the worker with the arguments EfsDirectory stored, in three passes over one folder:
// folders, files, links. Each pass reads its enumerator one name at a time, appends a record and
// reports it to the progress callback. The first failure ends the whole listing. Records appended
// before the failure stay in the caller's vector. Every path past EfsStarter reaches unlockPhone
// at the end.
void EFS::EfsDirectory_impl()
{
    // Checked before the phone is locked, so a missing vector leaves the phone as it was.
    if (m_listing == nullptr) {
        Error("EFS::EfsDirectory_impl - No listing to fill");
        return;
    }
    // When the lock fails the body returns without calling unlockPhone.
    if (!EfsStarter()) {
        Error("EFS::EfsDirectory_impl - New Phone Storage Failed");
        return;
    }
    struct Pass {
        EfsDirItem::Type type;
        const char* failed;
        const char* allocationFailed;
    };
    // Each pass has two texts: one for a failed enumeration or Next call, and one ending in a
    // period for running out of memory while appending. The caller can tell the two apart by that.
    static constexpr Pass kPasses[] = {
        {EfsDirItem::kFolder, "EFS::EfsDirectory_impl - EnumDirs failed", "EFS::EfsDirectory_impl - EnumDirs failed."},
        {EfsDirItem::kFile, "EFS::EfsDirectory_impl - EnumFiles failed", "EFS::EfsDirectory_impl - EnumFiles failed."},
        {EfsDirItem::kLink, "EFS::EfsDirectory_impl - EnumLinks failed", "EFS::EfsDirectory_impl - EnumLinks failed."},
    };
    // A null folder is enumerated as the empty path. The one BSTR serves all three passes.
    const Bstr folder(m_folder != nullptr ? m_folder : "");
    for (const Pass& pass : kPasses) {
        ComPtr<IEnumOrvelNames> names;
        // Any throw from the enumeration call, including the COM error check raises for a failing
        // HRESULT, gives this pass's text and stops the later passes too. The count is not used:
        // the enumerator is read until it runs out.
        try {
            ULONG count = 0;
            switch (pass.type) {
            case EfsDirItem::kFolder: check(m_module->EnumDirs(folder.get(), names.GetAddressOf(), &count)); break;
            case EfsDirItem::kFile: check(m_module->EnumFiles(folder.get(), names.GetAddressOf(), &count)); break;
            case EfsDirItem::kLink: check(m_module->EnumLinks(folder.get(), names.GetAddressOf(), &count)); break;
            }
        } catch (...) {
            Error(pass.failed);
            break;
        }
        // No enumerator: the listing ends here, whatever the pass.
        if (!names) {
            // For example, when the folder pass gives no enumerator, no files or links are listed
            // either, and no error is set.
            break;
        }
        bool ended = false;
        for (;;) {
            NameHolder held;
            ULONG fetched = 0;
            // A failing HRESULT ends the whole listing with the pass's text. Any other result than
            // S_OK, or a call that fetched no name, ends only this pass.
            const HRESULT hr = names->Next(1, &held.name, &fetched);
            if (FAILED(hr)) {
                Error(pass.failed);
                ended = true;
                break;
            }
            if (hr != S_OK || fetched != 1 || held.name == nullptr) {
                break;
            }
            const std::string name(vemo::com::bstrView(held.name));
            // makeItem cuts the name to the 132-byte field. For a file, InternalGetFileAttr then
            // fills the attributes, date and size; its result is ignored.
            EfsDirItem item = makeItem(name, pass.type);
            if (pass.type == EfsDirItem::kFile) {
                // A file whose attributes cannot be read is listed with zeros.
                InternalGetFileAttr(name, item);
            }
            try {
                // The 148-byte record is copied into the caller's vector. Catching bad_alloc here
                // lets the listing end with its text and still unlock the phone.
                m_listing->push_back(item);
            } catch (const std::bad_alloc&) {
                Error(pass.allocationFailed);
                ended = true;
                break;
            }
            // The callback runs on the worker after the entry is already in the listing. The type
            // goes out as a byte: 0 folder, 1 file, 2 link.
            if (m_callback != nullptr) {
                m_callback(item.name, static_cast<std::uint8_t>(item.type), item.attributes.attribute_mask,
                    item.attributes.buffering_option, item.attributes.cleanup_option, item.creation_date, item.size,
                    m_callbackContext);
            }
        }
        // ended marks a failure inside the pass, so it stops the outer loop too. The normal end of
        // a pass moves on to the next one.
        if (ended) {
            break;
        }
    }
    unlockPhone();
}

// Builds the image from the five paths and three numbers CreateCEFS stored: start block, pages and
// page size, in that order, plus the ECC flag. lockedOperation locks the phone, maps a thrown COM
// error to the second text and anything else to the third.
void EFS::CreateCEFS_impl()
{
    lockedOperation("EfsStarter() failed during CreateCEFS_impl",
        "EFS::CreateCEFS - pOrvelEfs->EFS2CreatePhoneImage() failed", "EFS::CreateCEFS - Unknown exception occurred",
        [this] {
            // A null path goes out as an empty BSTR. The five BSTRs live until the module call
            // returns.
            const auto text = [](const char* path) { return Bstr(path != nullptr ? path : ""); };
            const Bstr bootLoader = text(m_imagePaths[0]);
            const Bstr kelb = text(m_imagePaths[1]);
            const Bstr factory = text(m_imagePaths[2]);
            const Bstr factoryData = text(m_imagePaths[3]);
            const Bstr bootRulo = text(m_imagePaths[4]);
            check(m_module->EFS2CreatePhoneImage(bootLoader.get(), kelb.get(), factory.get(), factoryData.get(),
                bootRulo.get(), m_imageNumbers[0], m_imageNumbers[1], m_imageNumbers[2], m_eccOn));
        });
}

namespace {

// The phone's service-programming module; throws the COM error.
ComPtr<IOrvelModServiceProgramming> serviceProgramming(CVEMOPort& port)
{
    ComPtr<IOrvelPhone> phone;
    phone.Attach(port.GetPhone());
    ComPtr<IOrvelPhoneModule> module;
    // Asks the phone for its service-programming module, instance 0, then queries the specific
    // interface. Either failure throws the COM error to prlTransfer.
    check(phone->GetPhoneModule(pmServiceProgramming, 0, module.GetAddressOf()));
    ComPtr<IOrvelModServiceProgramming> programming;
    check(module.As(&programming));
    return programming;
}

} // namespace

// The texts are built from the operation's name. For example, "EFS::UploadPRL_impl" with " -
// Unknown exception occurred" gives the COM failure text. A module that cannot be created gets its
// own text and skips the transfer.
void EFS::prlTransfer(const std::string& operation, const char* comFailure,
    const std::function<void(IOrvelModServiceProgramming&)>& transfer)
{
    lockedOperation(operation + " - EfsStarter() failed", operation + comFailure,
        operation + " - Unknown exception occurred", [&] {
            ComPtr<IOrvelModServiceProgramming> programming;
            try {
                // Only COM errors are caught here. Anything else thrown while making the module
                // reaches lockedOperation's "Unknown exception" text.
                programming = serviceProgramming(*m_port);
            } catch (const _com_error&) {
                Error(operation + " - Service Programming Module Create Error.");
                return;
            }
            transfer(*programming);
        });
}

// The phone writes the NAM's roaming list into a fresh memory stream. Stat gives its size, the
// stream is rewound and read whole into a buffer, and the buffer becomes the local file.
void EFS::DownloadPRL_impl()
{
    prlTransfer("EFS::DownloadPRL_impl", " - General excpetion() failed",
        [this](IOrvelModServiceProgramming& programming) {
            const ComPtr<IStream> stream = CreateIStream("EFS::DownloadPRL_impl - Global memory allocate.",
                "EFS::DownloadPRL_impl - open stream failed.");
            if (!stream) {
                return;
            }
            // A failed request is reported here directly. Only the Seek and Read checks below can
            // reach lockedOperation's COM text.
            if (FAILED(programming.RequestPRL(m_nam, stream.Get()))) {
                Error("EFS::DownloadPRL_impl - General excpetion() failed");
                return;
            }
            STATSTG stat{};
            if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) {
                Error("EFS::DownloadPRL_impl - Stat() failed.");
                return;
            }
            // The size is cut to ULONG. An empty stream skips Read, so got stays 0 and an empty
            // file is written.
            std::vector<unsigned char> list(static_cast<ULONG>(stat.cbSize.QuadPart));
            LARGE_INTEGER start{};
            ULONG got = 0;
            // An IStream's writes move its seek pointer forward, so the stream is rewound before
            // the read.
            check(stream->Seek(start, STREAM_SEEK_SET, nullptr));
            if (!list.empty()) {
                check(stream->Read(list.data(), static_cast<ULONG>(list.size()), &got));
            }
            // The file is written whole or not at all.
            vemo::client::PendingFile file(m_prlFile != nullptr ? m_prlFile : "");
            // A short read counts as a failure, the same as a failed write or commit. All three
            // share one text.
            if (got != list.size() || !file.write(list.data(), got) || !file.commit()) {
                Error("EFS::DownloadPRL_impl - fopen(m_sLocalFile...) error ");
            }
        });
}

// The reverse of the download: the whole local file goes into a new memory stream, the stream is
// rewound, and SendPRL hands it to the phone for NAM m_nam.
void EFS::UploadPRL_impl()
{
    // The upload's calls report their failures themselves: anything thrown
    // is an unknown exception.
    prlTransfer("EFS::UploadPRL_impl", " - Unknown exception occurred",
        [this](IOrvelModServiceProgramming& programming) {
            std::vector<unsigned char> list;
            // Runs after the phone is locked. A missing or unreadable file ends the body here, and
            // lockedOperation still unlocks the phone.
            if (!vemo::client::readWholeFile(m_prlFile, list)) {
                Error("EFS::UploadPRL_impl - fopen(m_sLocalFile...) error ");
                return;
            }
            const ComPtr<IStream> stream = CreateIStream("EFS::UploadPRL_impl - Global memory allocate.",
                "EFS::UploadPRL_impl - open stream failed.");
            if (!stream) {
                return;
            }
            ULONG written = 0;
            LARGE_INTEGER start{};
            // Every byte must be written and the rewind must succeed. Otherwise the phone would be
            // given a stream positioned past its data.
            if (FAILED(stream->Write(list.data(), static_cast<ULONG>(list.size()), &written)) || written != list.size()
                || FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
                Error("EFS::UploadPRL_impl - open stream failed.");
                return;
            }
            // A failed send gets its own text instead of the generic one.
            if (FAILED(programming.SendPRL(m_nam, stream.Get()))) {
                Error("EFS::UploadPRL_impl - SendPRL() failed.");
            }
        });
}
