// The name enumerator: partial fetches, pointer rules, skipping past the
// end (also by a count that would wrap a pointer), clones that outlive
// their source, and the empty list.
#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "phone/efs/CEnumOrvelNames.h"

namespace vemo::phone::efs {
namespace {

// Fetches up to count names and frees each one it copies. fetched starts at 99, so the loop
// depends on Next writing the real count.
std::vector<std::string> take(IEnumOrvelNames* names, ULONG count, HRESULT expected)
{
    std::vector<BSTR> out(count, nullptr);
    ULONG fetched = 99;
    EXPECT_EQ(names->Next(count, out.data(), &fetched), expected);
    std::vector<std::string> result;
    for (ULONG i = 0; i < fetched; ++i) {
        result.emplace_back(com::bstrView(out[i]));
        SysFreeString(out[i]);
    }
    return result;
}

TEST(EnumOrvelNamesTest, NextSkipResetAndPointers)
{
    com::ComPtr<IEnumOrvelNames> names;
    ASSERT_EQ(CEnumOrvelNames::Create({"/a", "/b", "/c"}, names.GetAddressOf()), S_OK);
    EXPECT_EQ(take(names.Get(), 1, S_OK), std::vector<std::string>{"/a"});
    // Asking for 5 with only 2 left returns both names and S_FALSE.
    EXPECT_EQ(take(names.Get(), 5, S_FALSE), (std::vector<std::string>{"/b", "/c"}));
    EXPECT_TRUE(take(names.Get(), 1, S_FALSE).empty());

    BSTR one = nullptr;
    EXPECT_EQ(names->Next(1, nullptr, nullptr), E_POINTER);
    BSTR two[2] = {};
    EXPECT_EQ(names->Next(2, two, nullptr), E_POINTER);
    EXPECT_EQ(names->Reset(), S_OK);
    EXPECT_EQ(names->Next(1, &one, nullptr), S_OK);
    EXPECT_EQ(com::bstrView(one), "/a");
    SysFreeString(one);

    EXPECT_EQ(names->Skip(1), S_OK);
    // After Reset, one Next and Skip(1), the position is 2. Skipping 0xFFFFFFFF has to stop at the
    // end instead of wrapping back past the beginning.
    EXPECT_EQ(names->Skip(0xFFFFFFFFu), S_FALSE); // no wrap to before the beginning
    EXPECT_TRUE(take(names.Get(), 1, S_FALSE).empty());
    EXPECT_EQ(names->Reset(), S_OK);
    EXPECT_EQ(take(names.Get(), 1, S_OK), std::vector<std::string>{"/a"});
}

TEST(EnumOrvelNamesTest, CloneOutlivesItsSourceAndEmptyListsAreEmpty)
{
    com::ComPtr<IEnumOrvelNames> names;
    ASSERT_EQ(CEnumOrvelNames::Create({"/a", "/b", "/c"}, names.GetAddressOf()), S_OK);
    // The clone is made at position 2 and keeps both that position and the names after the source
    // is released, so only "/c" remains.
    take(names.Get(), 2, S_OK);
    com::ComPtr<IEnumOrvelNames> clone;
    EXPECT_EQ(names->Clone(nullptr), E_POINTER);
    ASSERT_EQ(names->Clone(clone.GetAddressOf()), S_OK);
    names = nullptr;
    EXPECT_EQ(take(clone.Get(), 2, S_FALSE), std::vector<std::string>{"/c"});

    com::ComPtr<IEnumOrvelNames> empty;
    ASSERT_EQ(CEnumOrvelNames::Create({}, empty.GetAddressOf()), S_OK);
    EXPECT_TRUE(take(empty.Get(), 1, S_FALSE).empty());
}

} // namespace
} // namespace vemo::phone::efs
