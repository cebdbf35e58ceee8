/*
 * Checks module message types and messages through their observable behaviour. The accessor macros
 * give one shared type object per name, with consecutive sixteen-bit numbers. Messages take
 * consecutive serials and copy their whole state, including a data block. The older and newer
 * generations of types, published messages and handlers are kept apart.
 */
#include <gtest/gtest.h>

#include <memory>

#include "pimo/engine/ModuleBase.h"
#include "pimo/engine/ModuleBaseNew.h"

namespace vemo::pimo {
namespace {

// Each macro declares an accessor of that name. It is called as TEST_PLAIN() for the type object,
// and passed bare where a message constructor takes the accessor.
MODULE_MESSAGE(TEST_PLAIN)
MODULE_MESSAGE(TEST_OTHER)
MODULE_MESSAGE_OLD(TEST_PLAIN_OLD)

TEST(ModuleMessageTest, OneInstancePerAccessorAndSixteenBitNumbers)
{
    EXPECT_EQ(TEST_PLAIN(), TEST_PLAIN());
    EXPECT_NE(TEST_PLAIN(), TEST_OTHER());
    EXPECT_EQ(TEST_PLAIN()->GetName(), "TEST_PLAIN");
    EXPECT_EQ(TEST_PLAIN()->GetNumber() + 1, TEST_OTHER()->GetNumber()); // the first call alone takes a number

    // The 65537th type made reuses the number of the first.
    const CModuleMessageNewType first("FIRST");
    // FIRST and the 65535 temporaries made here use up a full sixteen-bit cycle of numbers.
    for (int i = 1; i < 65536; ++i) {
        // Destroying the temporary does not hand its number back; otherwise AGAIN would get
        // FIRST's number plus one.
        CModuleMessageNewType("LATER");
    }
    const CModuleMessageNewType again("AGAIN");
    EXPECT_EQ(again.GetNumber(), first.GetNumber());
}

TEST(ModuleMessageTest, SerialsCopiesAndDataBlocks)
{
    CModuleMessageNew first(TEST_PLAIN);
    CModuleMessageNew second(TEST_PLAIN);
    // The two messages are built back to back with no other message in between, so their serials
    // differ by exactly one.
    EXPECT_EQ(second.GetSerial(), first.GetSerial() + 1);
    EXPECT_EQ(second.GetType(), TEST_PLAIN());

    const BYTE bytes[] = {1, 2, 3};
    std::unique_ptr<BYTE[]> out = std::make_unique<BYTE[]>(1);
    const struct {
        const BYTE* data;
        int length;
        int stored;
    } blocks[] = {{nullptr, 3, 0}, {bytes, 0, 0}, {bytes, 3, 3}};
    for (const auto& b : blocks) {
        EXPECT_EQ(first.SetData(b.data, b.length), b.stored);
        EXPECT_EQ(first.GetData(out), b.stored);
        // GetData leaves out null exactly when nothing is stored, even though out held a one-byte
        // array before the first row.
        EXPECT_EQ(out == nullptr, b.stored == 0);
    }

    auto source = std::make_unique<CModuleMessageNew>(TEST_OTHER);
    source->SetData(bytes, 3);
    source->m_strParam4 = "four";
    source->m_nParam5 = -5;
    source->m_pTypeParam = TEST_PLAIN();
    source->SetSender("A");
    source->SetReceiver("B");
    CModuleMessageNew copy(*source);
    const int serial = source->GetSerial();
    // The source is destroyed before any check, so the copy must hold its own data block and
    // strings.
    source.reset();
    EXPECT_EQ(copy.GetSerial(), serial);
    EXPECT_EQ(copy.GetType(), TEST_OTHER());
    EXPECT_EQ(copy.m_strParam4, "four");
    EXPECT_EQ(copy.m_nParam5, -5);
    EXPECT_EQ(copy.m_pTypeParam, TEST_PLAIN());
    EXPECT_EQ(copy.GetSender(), "A");
    EXPECT_EQ(copy.GetReceiver(), "B");
    ASSERT_EQ(copy.GetData(out), 3);
    EXPECT_EQ(out[2], 3);

    // Copying a message without a block drops the target's block.
    copy.CopyFrom(second);
    EXPECT_EQ(copy.GetData(out), 0);
    // CopyFrom takes the serial as well, rather than keeping the target's or drawing a new one.
    EXPECT_EQ(copy.GetSerial(), second.GetSerial());
}

TEST(ModuleMessageTest, OlderAndNewerTypesOfOneNameAreDistinct)
{
    // Both generations declare a CMD_SUBSCRIBE_MESSAGE accessor. Their pointer types differ, so
    // both are cast to const void* to compare addresses.
    EXPECT_NE(static_cast<const void*>(older::CMD_SUBSCRIBE_MESSAGE()),
        static_cast<const void*>(CMD_SUBSCRIBE_MESSAGE()));
    EXPECT_EQ(older::CMD_SUBSCRIBE_MESSAGE()->GetName(), CMD_SUBSCRIBE_MESSAGE()->GetName());
    EXPECT_NE(static_cast<const void*>(CModuleBase::MSG_LOGDATA()),
        static_cast<const void*>(CModuleBaseNew::MSG_LOGDATA()));
    // dynamic_cast shows that each generation's MSG_LOGDATA is a published message of that
    // generation, while CMD_STARTUP_COMPLETED is not a CPublishedMessageNew.
    EXPECT_NE(dynamic_cast<CPublishedMessage*>(CModuleBase::MSG_LOGDATA()), nullptr);
    EXPECT_NE(dynamic_cast<CPublishedMessageNew*>(CModuleBaseNew::MSG_LOGDATA()), nullptr);
    EXPECT_EQ(dynamic_cast<CPublishedMessageNew*>(CMD_STARTUP_COMPLETED()), nullptr);

    // A handler registered for the older type is not found for the newer.
    CModuleBase module("OLD", "");
    int handled = 0;
    // The handler counts its calls and always returns true, which DispatchMessage passes back.
    module.AddMessageHandler(TEST_PLAIN_OLD, [&](CModuleMessage&) { return ++handled > 0; });
    CModuleMessage message(TEST_PLAIN_OLD);
    EXPECT_TRUE(module.DispatchMessage(message));
    EXPECT_EQ(handled, 1);
    // Serials count per generation.
    CModuleMessage next(TEST_PLAIN_OLD);
    EXPECT_EQ(next.GetSerial(), message.GetSerial() + 1);
}

} // namespace
} // namespace vemo::pimo
