// Undoes the scrambling of phone images: the 16-bit words of each 4096-byte
// block of region 0 are moved to other places in the block and their bits
// exchanged. Two methods (identifiers 2 and 3) are known; detection tries
// them in that order until the image's header is recognisable. The tables
// are built once at construction; an object serves one operation thread at
// a time (the image is changed in place).
#pragma once

#include <array>

#include "platform/win32_types.h"

class CPhoneImage;

class CImageScrambler {
public:
    static constexpr DWORD kBlockSize = 4096;
    static constexpr int kBlockWords = kBlockSize / 2;
    // DetectAndUnscramble's answers besides the method identifiers.
    static constexpr int kUnrecognisable = 0;
    static constexpr int kNotScrambled = 1;

    class Method {
    public:
        Method(int identifier, const std::array<BYTE, 16>& dataBits, const std::array<BYTE, 11>& addressBits);

        int Identifier() const { return identifier_; }
        const char* Name() const;
        WORD Forward(WORD value) const { return forwardLow_[value & 0xFF] | forwardHigh_[value >> 8]; }
        WORD Inverse(WORD value) const { return inverseLow_[value & 0xFF] | inverseHigh_[value >> 8]; }
        WORD Index(int word) const { return index_[word]; }
        WORD InverseIndex(int word) const { return inverseIndex_[word]; }

    private:
        int identifier_;
        std::array<WORD, 256> forwardLow_{}, forwardHigh_{};
        std::array<WORD, 256> inverseLow_{}, inverseHigh_{};
        std::array<WORD, kBlockWords> index_{}, inverseIndex_{};
    };

    CImageScrambler();

    // 1 when the image needs no unscrambling; 2 or 3 when that method was
    // undone in place; 0 when no method makes the image recognisable (the
    // image is then left as it was). Reading past the image's capacity
    // passes the image's PhoneImageException on.
    int DetectAndUnscramble(CPhoneImage& image) const;
    void Unscramble(const Method& method, CPhoneImage& image) const;
    // Also makes region 0 cover whole blocks.
    void Scramble(const Method& method, CPhoneImage& image) const;
    // Scramble with the method of that identifier; nothing for an unknown one.
    void ScrambleWith(int identifier, CPhoneImage& image) const;
    // The method of an identifier, or null.
    const Method* Find(int identifier) const;

private:
    template <typename Transform> DWORD TransformBlocks(CPhoneImage& image, Transform transform) const;

    std::array<Method, 2> methods_;
};
