// The fixed header of newer images: "DREL" at 32, target id at 36, model at
// 38, header version at 40, subtype (at most 3) at 42, the information
// block at 44 and, from version 3, the extension word at 80. Little-endian.
// Stateless; any thread.
#pragma once

#include "agents/download/image/CImageHeaderFormat.h"

class CDrelHeaderFormat : public CImageHeaderFormat {
public:
    static constexpr DWORD kMagicOffset = 32;
    static constexpr DWORD kTargetIdOffset = 36;
    static constexpr DWORD kModelOffset = 38;
    static constexpr DWORD kVersionOffset = 40;
    static constexpr DWORD kSubtypeOffset = 42;
    static constexpr DWORD kInfoBlockOffset = 44;
    static constexpr DWORD kExtensionOffset = 80;

    WORD GetTargetId(const CPhoneImage& image) const override;
    bool Probe(const CPhoneImage& image) const override;
    WORD GetModel(const CPhoneImage& image) const override;
    WORD GetSubtype(const CPhoneImage& image) const override;
    WORD GetVersion(const CPhoneImage& image) const override;
    DWORD GetExtension(const CPhoneImage& image) const override;
    void SetExtension(CPhoneImage& image, DWORD value) const override;
    int GetKind() const override { return kArm; }
    std::string GetProgrammerFile(bool mspFlag, bool mspRequest, DWORD model, DWORD phoneMode, DWORD dloadArmprg,
        bool& nand, bool& multiImage, DWORD bootModeType) const override;
    DWORD GetInfoBlockOffset() const override { return kInfoBlockOffset; }
    DWORD GetBootBlockStart() const override { return 0; }
    DWORD GetBootBlockSize() const override { return 0xFFFFF; }
    DWORD GetDigestEnd(const CPhoneImage& image) const override { return GetUsedLength(image); }
    bool HasHeader() const override { return true; }

    // One past the address of region 0's last byte other than 0xFF; 0 when
    // every byte is 0xFF.
    DWORD GetUsedLength(const CPhoneImage& image) const;
};
