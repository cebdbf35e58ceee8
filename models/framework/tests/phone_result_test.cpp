// The mapping of the phone component's roaming-list results, as one table.
#include <gtest/gtest.h>

#include "models/framework/phone_result.h"

namespace vemo::models::test {
namespace {

// Each row passes a raw result and the accept60 flag to mapPhoneResult, then checks the mapped
// HRESULT and acceptedCode. In the rows, the failure passes through unchanged, 0x0004203C fails
// unless accept60 is set, and 0x00012001 maps to 0x80042001.
TEST(PhoneResultTest, MapsFailuresSuccessesAndPhoneCodes)
{
    const struct {
        HRESULT result;
        bool accept60;
        HRESULT mapped;
        std::optional<unsigned> accepted;
    } cases[] = {
        {static_cast<HRESULT>(0x80004005), false, static_cast<HRESULT>(0x80004005), std::nullopt},
        {0, false, S_OK, std::nullopt},
        {1, false, S_OK, std::nullopt},
        {0x00042000, false, S_OK, std::nullopt},
        {0x00042037, false, S_OK, 55u},
        {0x00042036, false, static_cast<HRESULT>(0x80042036), std::nullopt},
        {0x0004203C, false, static_cast<HRESULT>(0x8004203C), std::nullopt},
        {0x0004203C, true, S_OK, 60u},
        {0x00012001, false, static_cast<HRESULT>(0x80042001), std::nullopt},
    };
    for (const auto& c : cases) {
        // The raw result is printed in hex when a row fails, to tell the cases apart.
        const auto mapped = mapPhoneResult(c.result, c.accept60);
        EXPECT_EQ(mapped.hr, c.mapped) << std::hex << c.result;
        EXPECT_EQ(mapped.acceptedCode, c.accepted) << std::hex << c.result;
    }
}

} // namespace
} // namespace vemo::models::test
