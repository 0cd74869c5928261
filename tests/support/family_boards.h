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

#include "hwatypes.h"
#include "tevoapi.h"
#include "test_machine.h"

namespace kestrup_test {

struct FamilyBoardRow {
    std::string name;
    BoardFunction function; // at 0000:03:00.0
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

// A board's name as a test name (INSTANTIATE_TEST_SUITE_P over FamilyBoards()).
std::string FamilyBoardTestName(const testing::TestParamInfo<FamilyBoardRow>& info);

// A status as the tests print it ("0xC86A0002").
std::string StatusCode(HWA_STATUS status);

// A family board with the node of its function opened through the diagnostics API.
class FamilyBoard {
  public:
    FamilyBoard() = default;
    ~FamilyBoard();
    FamilyBoard(const FamilyBoard&) = delete;
    FamilyBoard& operator=(const FamilyBoard&) = delete;

    // Installs a fresh board with the function (the node before goes) and opens its node.
    void Open(const FamilyBoardRow& row);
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
};

} // namespace kestrup_test
