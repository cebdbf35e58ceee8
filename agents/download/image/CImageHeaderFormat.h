// How an image generation carries its identification: the DREL header of
// newer images or the banner text of older ones. Operations that look at
// the image take it; they read through CPhoneImage::Read in region 0 at the
// format's fixed image addresses and pass on its PhoneImageException, except
// Probe, which answers false instead. Stateless; any thread.
#pragma once

#include <string>

#include "platform/win32_types.h"

class CPhoneImage;

class CImageHeaderFormat {
public:
    // Kinds: what the downloads report as the image's interpreter.
    static constexpr int kNone = 0;
    static constexpr int kIntel = 1;
    static constexpr int kArm = 2;

    virtual ~CImageHeaderFormat() = default;

    virtual WORD GetTargetId(const CPhoneImage& image) const = 0;
    // True when the image has this format; never throws.
    virtual bool Probe(const CPhoneImage& image) const = 0;
    virtual WORD GetModel(const CPhoneImage& image) const = 0;
    virtual WORD GetSubtype(const CPhoneImage& image) const = 0;
    virtual WORD GetVersion(const CPhoneImage& image) const = 0;
    // 0xFFFFFFFF (-1) when the format or header version has none.
    virtual DWORD GetExtension(const CPhoneImage& image) const = 0;
    virtual void SetExtension(CPhoneImage& image, DWORD value) const = 0;
    virtual int GetKind() const = 0;
    // The flash programmer for the phone (the rules of CPhoneProperties);
    // sets the NAND and multi-image flags of the chosen programmer.
    virtual std::string GetProgrammerFile(bool mspFlag, bool mspRequest, DWORD model, DWORD phoneMode,
        DWORD dloadArmprg, bool& nand, bool& multiImage, DWORD bootModeType) const = 0;
    virtual DWORD GetInfoBlockOffset() const = 0;
    virtual DWORD GetBootBlockStart() const = 0;
    virtual DWORD GetBootBlockSize() const = 0;
    // The address below which the information-block digest runs.
    virtual DWORD GetDigestEnd(const CPhoneImage& image) const = 0;
    virtual bool HasHeader() const = 0;
};
