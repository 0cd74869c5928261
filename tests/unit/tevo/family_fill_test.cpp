// The families' diagnostics fills: the rows and their apply loop, the generic engines' slots every
// binding takes from one table (with a family's own slots winning over them), and the shared counter and
// byte-count handlers, which read a family's record only for a node of that family.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_i.h"
#include "gbe_board.h"
#include "tevoapi.h"
#include "tevofamily.h"
#include "test_machine.h"

namespace {

using kestrup_test::BoardFunction;

// ---- the rows ------------------------------------------------------------------------------------------

HWA_STATUS EepromA(TEVO_ADAPTER_NODE*) {
    // The two EEPROM stubs answer different codes so that a test can call the slot and tell from
    // the answer which row's handler it holds.
    return 0xA;
}
HWA_STATUS EepromB(TEVO_ADAPTER_NODE*) {
    return 0xB;
}
HWA_STATUS Fifo(TEVO_ADAPTER_NODE*, TEVO_STOP_FLAG) {
    return 0;
}
HWA_STATUS Link(TEVO_ADAPTER_NODE*, TEVO_STOP_FLAG) {
    return 0;
}

BOOLEAN Never(const TEVO_FILL_CONTEXT*) {
    return FALSE;
}
// Of the two Mac values the test uses, 7 and 8, this applies to the first alone, so the same rows
// are seen both with and without the third one.
BOOLEAN MacIsSeven(const TEVO_FILL_CONTEXT* context) {
    return context->Mac == 7 ? TRUE : FALSE;
}

// Slots the designated initialisers leave out are null, so each table here names just the handlers
// its row is to store; the null ones must not overwrite what an earlier row stored.
HWA_PARTIAL_TABLE_BEGIN
const TEVO_FUNCTION_TABLE kEepromAndFifo = {.TestFifo = Fifo, .TestEeprom = EepromA};
const TEVO_FUNCTION_TABLE kOtherEeprom = {.TestEeprom = EepromB};
const TEVO_FUNCTION_TABLE kLink = {.TestLink = Link};
// One real slot and two indexes outside the table: TEVO_FUNCTION_TABLE_SLOTS is one past the last
// slot, and 0xFFFF is the largest a u16 holds. The list checks that emptying a group copes with
// entries that name no slot.
const u16 kFifoAndNothing[] = {TEVO_FUNCTION_SLOT(TestFifo), TEVO_FUNCTION_TABLE_SLOTS, 0xFFFF};
const TEVO_FUNCTION_GROUP kFifoGroup = TEVO_FUNCTION_GROUP_OF(kFifoAndNothing);
// For Mac 7 the first row stores Fifo and EepromA, the second is passed over, and the third
// empties TestFifo and replaces EepromA with EepromB. For Mac 8 the third is passed over too, so
// Fifo and EepromA stay. Swapping the first and third rows would change the result for Mac 7.
const TEVO_FILL_ROW kRows[] = {
    {.Applies = _TevoFillAlways, .Store = &kEepromAndFifo},
    {.Applies = Never, .Store = &kLink},
    {.Applies = MacIsSeven, .Clear = &kFifoGroup, .Store = &kOtherEeprom},
};
HWA_PARTIAL_TABLE_END

TEST(FamilyFill, RowsRunInOrderAndEachEmptiesThenStoresOnlyWhenItApplies) {
    struct Case {
        u32 mac;
        HWA_STATUS eeprom; // what the TestEeprom slot answers afterwards
        bool fifo;
    } const cases[] = {{7, 0xB, false}, {8, 0xA, true}};
    for (const Case& c : cases) {
        TEVO_FUNCTION_TABLE table;
        std::memset(&table, 0, sizeof(table));
        table.TestModem = EepromB; // a slot no row names keeps what it holds
        // Mac is the one member the predicates defined above read, so the other two can stay null.
        const TEVO_FILL_CONTEXT context = {nullptr, c.mac, nullptr};
        _TevoApplyFill(&table, &context, TEVO_FILL_OF(kRows));
        // Stops the test before the next line calls through an empty slot.
        ASSERT_NE(table.TestEeprom, nullptr);
        EXPECT_EQ(table.TestEeprom(nullptr), c.eeprom) << "mac " << c.mac << ": the later row wins";
        EXPECT_EQ(table.TestFifo != nullptr, c.fifo) << "mac " << c.mac;
        EXPECT_EQ(table.TestLink, nullptr) << "a row that does not apply stores nothing";
        EXPECT_EQ(table.TestModem, &EepromB);
    }
}

// ---- the six bindings ----------------------------------------------------------------------------------

// One function of each family with diagnostics, at 0000:0N:00.0.
struct FamilyPort {
    const char* family;
    BoardFunction function;
};

// Works on its own copy of the function and returns it. The bus has to be a single digit, since
// the address text already supplies the leading zero: 6 gives "0000:06:00.0", while 10 would give
// a three-digit bus.
BoardFunction At(BoardFunction f, u8 bus) {
    f.address = "0000:0" + std::to_string(bus) + ":00.0";
    return f;
}

// Built afresh on each call, in the same order each time. SetUp, nodes_ and the tests pair entries
// by position, and the names must match those in kDeviations, so a new family goes at the end with
// the next bus number.
std::vector<FamilyPort> FamilyPorts() {
    BoardFunction mirdo = kestrup_test::ModelFunction("mirdo", "");
    mirdo.vendorId = 0x6E2B;
    mirdo.deviceId = 0x7A1C;
    mirdo.revision = 0x10;
    BoardFunction sorva = kestrup_test::ModelFunction("sorva", "");
    sorva.vendorId = 0x6E2B;
    sorva.deviceId = 0x7B12;
    BoardFunction bexel = kestrup_test::ModelFunction("bexel", "");
    bexel.vendorId = 0x1678;
    bexel.deviceId = 0x0711;
    BoardFunction zandor = kestrup_test::ModelFunction("zandor-pf", "");
    zandor.deviceId = 0x7C00;
    return {
        {"Kelto", At(kestrup_test::GbePort("gbe-g124", "chip = \"g126\""), 1)},
        {"Mirdo", At(mirdo, 2)},
        {"Sorva", At(sorva, 3)},
        {"Tundro", At(kestrup_test::ModelFunction("xgbe", "", "chip = \"t102\""), 4)},
        {"Bexel", At(bexel, 5)},
        {"Zandor", At(zandor, 6)},
    };
}

// The six families' ports on one board, each with its node opened for transmit and receive.
class FamilyNodes : public testing::Test {
  protected:
    // The whole board is installed before the first node is opened. A fatal failure here keeps the
    // test body from running, so the tests can index nodes_ by family without checking it.
    void SetUp() override {
        kestrup_test::Board board{"family-fills", "", {}};
        for (const FamilyPort& port : FamilyPorts()) {
            board.functions.push_back(port.function);
        }
        ASSERT_TRUE(session_.Install(board)) << session_.error();
        // Counts in step with the bus numbers FamilyPorts gives its entries, 1 to 6; a gap in
        // those numbers would open the wrong port or none.
        u8 bus = 1;
        for (const FamilyPort& port : FamilyPorts()) {
            HWA_DEVICE_LOCATION location{};
            location.Location = HWA_MAKE_LOCATION(0, bus++, 0, 0);
            TEVO_ADAPTER_NODE* node =
                TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, kOpenFlags);
            ASSERT_NE(node, nullptr) << port.family;
            ASSERT_NE(node->AdapterHandle, nullptr) << port.family;
            nodes_.push_back(node);
        }
    }
    // Runs before the members are destroyed, so the nodes are closed while session_ still exists.
    // It also runs when SetUp stopped halfway, with just some of the nodes opened.
    void TearDown() override { (void)TevoFreeAdapterList(&list_); }

    static constexpr u32 kOpenFlags = HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM;

    kestrup_test::LibrarySession session_;
    TEVO_ADAPTER_LIST list_ = nullptr;
    std::vector<TEVO_ADAPTER_NODE*> nodes_; // in FamilyPorts order
};

using Slot = void (*)(void);
// Reads a slot by index as a plain function pointer, because the members have different
// signatures. This relies on the table being nothing but function pointers laid end to end: with
// 8-byte pointers, slot 2 is read at byte 16. The index isn't checked and must be below
// TEVO_FUNCTION_TABLE_SLOTS.
Slot SlotOf(const TEVO_FUNCTION_TABLE& table, u16 slot) {
    Slot value;
    std::memcpy(&value, reinterpret_cast<const u8*>(&table) + slot * sizeof(Slot), sizeof(value));
    return value;
}

// What a family keeps of the generic engines' slots: all of them but these.
enum class Own { Handler, Nothing };
struct Deviation {
    const char* family;
    u16 slot;
    Own own;
};
// A family and slot not listed here must hold exactly the generic handler. A family that gains its
// own handler for a generic slot, or drops one, needs an entry, or the binding test fails.
const Deviation kDeviations[] = {
    // The 10/100 family sends the same packet with the plain transmit loops.
    {"Mirdo", TEVO_FUNCTION_SLOT(TransmitAndReceiveSamePacket), Own::Handler},
    {"Mirdo", TEVO_FUNCTION_SLOT(TransmitSamePacket), Own::Handler},
    // The first 10-gigabit family offers no fixed-count tests.
    {"Sorva", TEVO_FUNCTION_SLOT(TestFixedCountTransmit), Own::Nothing},
    {"Sorva", TEVO_FUNCTION_SLOT(TestFixedCountReceive), Own::Nothing},
    // The iWARP family blasts the same packet itself and has no link test.
    {"Bexel", TEVO_FUNCTION_SLOT(TransmitAndReceiveSamePacket), Own::Handler},
    {"Bexel", TEVO_FUNCTION_SLOT(TestLink), Own::Nothing},
};

TEST_F(FamilyNodes, EveryBindingTakesTheGenericSlotsFromOneTableAndItsOwnSlotsWin) {
    // The loop further down skips slots the generic table leaves empty, so an empty table would
    // pass it without one comparison. Fixing the count at 13 rules that out.
    u32 shared = 0;
    for (u16 slot = 0; slot < TEVO_FUNCTION_TABLE_SLOTS; slot++) {
        shared += SlotOf(_TevoGenericEngineSlots, slot) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(shared, 13u) << "the eight slots every binding sets and the five most do";

    const std::vector<FamilyPort> ports = FamilyPorts();
    for (std::size_t f = 0; f < ports.size(); f++) {
        const TEVO_FUNCTION_TABLE& table = nodes_[f]->FunctionTable;
        for (u16 slot = 0; slot < TEVO_FUNCTION_TABLE_SLOTS; slot++) {
            const Slot generic = SlotOf(_TevoGenericEngineSlots, slot);
            if (generic == nullptr) {
                continue;
            }
            const Deviation* deviation = nullptr;
            for (const Deviation& d : kDeviations) {
                // The names are compared as text, since comparing the two char pointers would
                // compare addresses.
                if (d.slot == slot && std::string(d.family) == ports[f].family) {
                    deviation = &d;
                }
            }
            const Slot bound = SlotOf(table, slot);
            // The slot is printed counting from one, so index 0 appears as slot 1 in a failure
            // message.
            SCOPED_TRACE(std::string(ports[f].family) + ", slot " + std::to_string(slot + 1));
            if (deviation == nullptr) {
                EXPECT_EQ(bound, generic);
            } else if (deviation->own == Own::Handler) {
                EXPECT_NE(bound, nullptr);
                EXPECT_NE(bound, generic);
            } else {
                EXPECT_EQ(bound, nullptr);
            }
        }
    }
}

// A family's counter and byte-count handlers given a node of another family: refused, nothing read of
// that family's record as theirs, nothing counted.
TEST_F(FamilyNodes, CounterAndByteCountSlotsRefuseANodeOfAnotherFamily) {
    const std::vector<FamilyPort> ports = FamilyPorts();
    for (std::size_t f = 0; f < nodes_.size(); f++) {
        const TEVO_FUNCTION_TABLE& table = nodes_[f]->FunctionTable;
        // The next family's node, wrapping round: index 5 gets node 0. Each family's handlers thus
        // meet a foreign node once, and each node plays the foreign one once.
        TEVO_ADAPTER_NODE* other = nodes_[(f + 1) % nodes_.size()];
        SCOPED_TRACE(std::string(ports[f].family) + " handlers on a " + ports[(f + 1) % ports.size()].family +
                     " node");
        ASSERT_NE(table.CountTransmittedPacket, nullptr);
        ASSERT_NE(table.GetTransmittedByteCount, nullptr);
        ASSERT_NE(table.GetReceivedByteCount, nullptr);
        // A nonzero start value shows up both a stray increment and a reset to zero.
        other->TestStatistics.PacketsSent = 0x1234;
        EXPECT_EQ(table.CountTransmittedPacket(other, nullptr), HWA_PARAMETER_INVALID);
        EXPECT_EQ(other->TestStatistics.PacketsSent, 0x1234u);
        // Set to a nonzero value before each refused call, so that the zero expected afterwards
        // must have been written by the handler.
        u64 bytes = 77;
        EXPECT_NE(table.GetTransmittedByteCount(other, &bytes), HWA_SUCCESS);
        EXPECT_EQ(bytes, 0u);
        bytes = 77;
        EXPECT_NE(table.GetReceivedByteCount(other, &bytes), HWA_SUCCESS);
        EXPECT_EQ(bytes, 0u);
        // Its own node it counts.
        EXPECT_EQ(table.CountTransmittedPacket(nodes_[f], nullptr), HWA_SUCCESS);
        // The same handlers succeed on their own node, which shows that the refusals above come
        // from the node's family and not from handlers that always fail.
        EXPECT_EQ(table.GetTransmittedByteCount(nodes_[f], &bytes), HWA_SUCCESS);
    }
}

// ---- the shared handlers -------------------------------------------------------------------------------

TEST(FamilyHandlers, FixedLinkStateAdvertisesTheFamilysSpeedsAndLeavesTheSize) {
    HWA_LINK_SETTINGS settings;
    // Filled with a pattern so that the fields expected to be 0 or 1 must really be written; in a
    // zeroed record a forgotten one could pass. Size is read back before the call because the
    // handler has to leave it as it found it.
    std::memset(&settings, 0xA5, sizeof(settings));
    const u32 size = settings.Size;
    ASSERT_EQ(_TevoGetFixedLinkState(&settings, HWA_LINK_10G_FULL), HWA_SUCCESS);
    EXPECT_EQ(settings.AutoNegEnabled, TRUE);
    EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, HWA_LINK_10G_FULL);
    EXPECT_EQ(settings.AutoNegAdvertisedFlowControl, 1u);
    EXPECT_EQ(settings.ForcedSpeedDuplex, 0u);
    EXPECT_EQ(settings.LoopbackMode, HWA_LOOPBACK_NONE);
    EXPECT_EQ(settings.Size, size);
    EXPECT_EQ(_TevoGetFixedLinkState(nullptr, HWA_LINK_10G_FULL), HWA_PARAMETER_INVALID);
}

} // namespace
