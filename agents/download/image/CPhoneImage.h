// An image to be sent to a phone: an address space of at most two regions
// (record images: one region per record) read and written by address. The
// image owns its file-format object (the Intel HEX reader and writer, or
// none) and its header selector, made on first use. An image belongs to one
// operation thread; nothing here locks.
#pragma once

#include <cstdint>
#include <memory>

#include "agents/download/image/CImageDigest.h"
#include "agents/download/image/CIntelHexFormat.h"
#include "platform/win32_types.h"

class CImageHeaderSelector;

class CPhoneImage {
public:
    explicit CPhoneImage(std::unique_ptr<CIntelHexFormat> format = nullptr);
    virtual ~CPhoneImage();
    CPhoneImage(const CPhoneImage&) = delete;
    CPhoneImage& operator=(const CPhoneImage&) = delete;

    // Fills the image with 0xFF.
    virtual void Clear() = 0;
    virtual DWORD GetStart(int region) const = 0;
    // The bytes the image can hold.
    virtual std::uint64_t GetCapacity() const = 0;
    virtual DWORD GetSize(int region) const = 0;
    // start + size - 1.
    virtual DWORD GetEnd(int region) const = 0;
    // The start address recorded by the file.
    DWORD GetEntry() const { return entry_; }
    // The byte at a memory offset, with `length` bytes from it readable.
    virtual BYTE* GetPointer(std::uint64_t offset, DWORD length = 1) = 0;
    virtual void Read(DWORD address, void* buffer, DWORD length, int region) const = 0;
    virtual void SetStart(DWORD address, int region) = 0;
    virtual void SetSize(DWORD size, int region) = 0;
    void SetEntry(DWORD address) { entry_ = address; }
    virtual void Write(DWORD address, const void* buffer, DWORD length, int region) = 0;
    virtual CImageDigest GetDigest(DWORD blockSize) = 0;

    // The file-format object given at construction, or null.
    CIntelHexFormat* GetFormat() const { return format_.get(); }
    CImageHeaderSelector& GetHeaderSelector();

private:
    std::unique_ptr<CIntelHexFormat> format_;
    std::unique_ptr<CImageHeaderSelector> selector_;
    DWORD entry_ = 0;
};
