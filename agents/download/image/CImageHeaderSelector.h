// Finds which header format an image has and keeps it: the DREL header is
// probed first, then the banner. Also checks and stamps the information
// block (a 16-bit word and the MD5 of region 0 without the block) of the
// selected format. Owned by its image, made on first use; used by the
// image's operation thread.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "agents/download/image/CBannerHeaderFormat.h"
#include "agents/download/image/CDrelHeaderFormat.h"

class CPhoneImage;

class CImageHeaderSelector {
public:
    using InfoDigest = std::array<BYTE, 16>;

    explicit CImageHeaderSelector(CPhoneImage& image);

    // Probes the formats in order; the first that recognises the image
    // becomes current. Returns its kind, or 0 (the current format is then
    // left as it was).
    int Select();
    // Makes the format of that kind current without probing (any other
    // kind clears the current format).
    void SelectByKind(int kind);
    // The current format's kind, 0 without one.
    int GetKind() const;
    // Asks the current format; an empty name without one.
    std::string GetProgrammerFile(bool mspFlag, bool mspRequest, DWORD model, DWORD phoneMode, DWORD dloadArmprg,
        bool& nand, bool& multiImage, DWORD bootModeType) const;
    // The current format, or null.
    const CImageHeaderFormat* GetFormat() const { return current_; }

    // The information block of the current format. Without a current
    // format these throw PhoneImageException ("Read Failure").
    InfoDigest GetStoredDigest() const;
    WORD GetStoredWord() const;
    bool HasInfoBlock() const;
    InfoDigest ComputeDigest() const;
    bool VerifyDigest() const;
    // Writes the word at the block and the computed digest after it.
    void StampDigest(WORD word);

private:
    const CImageHeaderFormat& Current() const;

    CPhoneImage& image_;
    CDrelHeaderFormat drel_;
    CBannerHeaderFormat banner_;
    const CImageHeaderFormat* current_ = nullptr;
};
