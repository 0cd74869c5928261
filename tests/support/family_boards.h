// One board per diagnostics family and generation, its node opened through the diagnostics API as a
// library user opens it: the boards the family-wide diagnostics tests walk.
//
//   FamilyBoard board;
//   board.Open(FamilyBoardRow("tundro_t102"));
//   for (u32 id : board.Listed()) board.Run(id);
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_i.h"
#include "hwatypes.h"
#include "tevoapi.h"
#include "test_machine.h"

namespace kestrup_test {

// The kind of function a board's node opens on.
enum class FunctionKind {
    Pf,        // the port's physical function
    Partition, // a physical function of a partitioned port (its peers share the wire)
    Vf,        // a virtual function: the board's second function when it has one (a family whose VFs are
               // functions of their own), else the first VF the PF enables
};

struct FamilyBoardRow {
    std::string name;
    BoardFunction function; // at 0000:03:00.0
    FunctionKind kind = FunctionKind::Pf;
    std::vector<BoardFunction> others{}; // further functions of the board
    std::string sections{};              // the machine's sections before its functions ([memory] ...)
};

// A board of each gigabit class the binding tells apart (the legacy MACs, the g109 class, the g114, the
// platform hub, the g124 class, the g129 class with and without its flash), the 10/100 and first
// 10-gigabit families, every 10-gigabit generation, the iWARP family, the switch host, both 40-gigabit
// generations and the 100-gigabit family.
std::vector<FamilyBoardRow> FamilyBoards();
// The row named `name` (a failure of the calling test when there is none).
FamilyBoardRow FamilyBoardNamed(const std::string& name);

// Tests that need what a healthy board alone does not give, so that their verdict says nothing on one:
// the network test and the external loopback want a responder or a plug and the caller's parameters,
// the IP-security test the caller's parameters.
bool NeedsAPeer(u32 id);

// The boards above (the PFs), then a board for each other kind of function a family has: the VF of each
// 10-gigabit generation with SR-IOV, of the gigabit g125 and of the switch host, and a partition of each
// 40-gigabit generation.
std::vector<FamilyBoardRow> FamilyFunctions();

// The init flags a diagnostics tool or the update tool opens a node with.
struct FamilyFlagSet {
    const char* name;
    u32 flags;
};
// The update tool's EEPROM and flash access (no transmit/receive); transmit/receive with EEPROM and flash
// access, without and with the 40-gigabit link-reset (promiscuous start) bit; the same with exclusive use.
std::vector<FamilyFlagSet> FamilyFlagSets();

// Whether a test's answer says it does not run on the node (not implemented or not supported there).
bool AnswersNotSupported(HWA_STATUS status);

// A board's name as a test name (INSTANTIATE_TEST_SUITE_P over FamilyBoards()).
std::string FamilyBoardTestName(const testing::TestParamInfo<FamilyBoardRow>& info);

// A status as the tests print it ("0xC86A0002").
std::string StatusCode(HWA_STATUS status);

inline constexpr u32 kFamilyBoardFlags = HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM;

// A family board with the node of its function opened through the diagnostics API.
class FamilyBoard {
  public:
    FamilyBoard() = default;
    ~FamilyBoard();
    FamilyBoard(const FamilyBoard&) = delete;
    FamilyBoard& operator=(const FamilyBoard&) = delete;

    // Installs a fresh board with the function (the node before goes) and opens its node with the flags
    // (transmit/receive, EEPROM and flash access by default). A VF's node is opened after its PF enabled
    // it; the PF stays open under it.
    void Open(const FamilyBoardRow& row, u32 flags = kFamilyBoardFlags);
    // The tests the node lists.
    std::vector<u32> Listed();
    // Runs a test by its number through the dispatcher, as a tool does.
    HWA_STATUS Run(u32 id);
    // The same, asked to stop (as a tool's periodic callback asks) once `ms` of virtual time have passed:
    // a test that runs has answered by then or soon after, whatever its traffic would still take.
    HWA_STATUS RunStoppedAfter(u32 id, u32 ms);
    TEVO_ADAPTER_NODE* node() const { return node_; }

  private:
    LibrarySession session_;
    TEVO_ADAPTER_LIST list_ = nullptr;
    TEVO_ADAPTER_NODE* node_ = nullptr;
    HWA_ADAPTER_HANDLE pf_ = nullptr; // the PF under a VF's node
};

} // namespace kestrup_test
