// The switch manager's answers to the PF's mailbox messages, and the refusals every message passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/refusals.h"
#include "zandor/zandor_switch_manager.h"

namespace {

using hwasim::zandor::SwitchManager;

constexpr std::uint32_t kPfHalf = 0x200;

// The mailbox memory, the switch manager on it, and the PF's side: connect, then messages of one header
// word and one attribute each.
struct Mailbox {
    std::vector<std::uint32_t> memory = std::vector<std::uint32_t>(0x400, 0);
    SwitchManager sm{[this](std::uint32_t w) { return memory.at(w); },
                     [this](std::uint32_t w, std::uint32_t v) { memory.at(w) = v; }, {}};
    std::uint32_t pfTail = 1;

    Mailbox() { sm.pfHeaderWritten(1u | 0u << 12); } // version 0: connect
    // Sends message `id` (header and one empty attribute) and returns the status word of the answer.
    std::vector<std::uint32_t> Send(std::uint32_t id) {
        const std::uint32_t smTailBefore = memory[0] & 0xFFF;
        memory[kPfHalf + pfTail++] = id | 4u << 20;
        memory[kPfHalf + pfTail++] = 0;
        sm.pfHeaderWritten(pfTail | 1u << 12 | smTailBefore << 16);
        std::vector<std::uint32_t> answer;
        for (std::uint32_t w = smTailBefore; w < (memory[0] & 0xFFF); w++)
            answer.push_back(memory[w]);
        return answer;
    }
};

TEST(ZandorSwitchManager, RefusedMessagesAreAnsweredWithAFailedStatusOrNotAtAll) {
    Mailbox mb;
    hwasim::common::Refusals refusals;
    mb.sm.setRefusals(&refusals);
    std::vector<std::uint32_t> answer = mb.Send(0x100);
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[2], SwitchManager::kLportMap);

    refusals.arm({.kind = hwasim::common::Transaction::Mailbox, .opcode = 0x200});
    answer = mb.Send(0x200);
    ASSERT_EQ(answer.size(), 9u);
    EXPECT_NE(answer[2], 0u) << "a refused request's status";
    answer = mb.Send(0x200);
    ASSERT_EQ(answer.size(), 9u);
    EXPECT_EQ(answer[2], 0u);

    refusals.arm({.how = hwasim::common::Refusal::NeverComplete});
    EXPECT_TRUE(mb.Send(0x100).empty());
    EXPECT_EQ(mb.sm.received.size(), 4u) << "taken, never answered";
    ASSERT_EQ(refusals.log().size(), 4u);
    EXPECT_EQ(refusals.log()[1].opcode, 0x200u);
}

} // namespace
