// The older images that carry no header: recognised by the copyright banner
// near the start of region 0 (plain or byte-doubled) together with the
// maker's name. Stateless; any thread.
#pragma once

#include "agents/download/image/CImageHeaderFormat.h"

class CBannerHeaderFormat : public CImageHeaderFormat {
public:
    // The banner is searched from region 0's start, but never below this.
    static constexpr DWORD kLowestBannerAddress = 0x40000;
    static constexpr DWORD kBannerLength = 1024;

    WORD GetTargetId(const CPhoneImage&) const override { return 0; }
    bool Probe(const CPhoneImage& image) const override;
    // The byte three after the rights notice, sign-extended; 0 without one.
    WORD GetModel(const CPhoneImage& image) const override;
    WORD GetSubtype(const CPhoneImage&) const override { return 0; }
    WORD GetVersion(const CPhoneImage&) const override { return 0; }
    DWORD GetExtension(const CPhoneImage&) const override { return 0xFFFFFFFF; }
    void SetExtension(CPhoneImage&, DWORD) const override { }
    int GetKind() const override { return kIntel; }
    std::string GetProgrammerFile(bool mspFlag, bool mspRequest, DWORD model, DWORD phoneMode, DWORD dloadArmprg,
        bool& nand, bool& multiImage, DWORD bootModeType) const override;
    DWORD GetInfoBlockOffset() const override { return 0xFBFE0; }
    DWORD GetBootBlockStart() const override { return 0xFC000; }
    DWORD GetBootBlockSize() const override { return 0x4000; }
    DWORD GetDigestEnd(const CPhoneImage&) const override { return 0xFBFE0; }
    bool HasHeader() const override { return false; }

private:
    DWORD BannerAddress(const CPhoneImage& image) const;
};
