// The "lorvo" model's packet pipeline and recipes: table sections of update buffers applied to each block (a
// section past its table refuses the whole buffer), block resources given back through 0x0209, recipes added
// on ids the host was given, read back, and profiles' recipe sets.
#include <vector>

#include "lorvo_pkg.h"
#include "lorvo_rig.h"

namespace lorvotest {
namespace {

namespace pkg = hwasim::lorvo::pkg;

// Cuts the laid-out buffer at the data end stored in its bytes 2 and 3, so the length put in the
// descriptor and the buffer's own data end agree.
std::vector<std::uint8_t> UpdateBytes(const pkg::Buffer& b) {
    std::vector<std::uint8_t> bytes = pkg::LayoutBuffer(b);
    bytes.resize(Le16(bytes, 2));
    return bytes;
}

// A table section of an update: u16 count, u16 first index, the entries.
pkg::Section TableUpdate(std::uint32_t type, std::uint16_t first, const std::vector<std::uint8_t>& entries,
                         std::uint16_t count) {
    // Both header words go low byte first: a first index of 1000 (0x03E8) becomes E8 03. The count
    // is passed separately instead of being derived from the entries, which lets a test announce
    // more than it supplies.
    std::vector<std::uint8_t> d = {std::uint8_t(count), std::uint8_t(count >> 8), std::uint8_t(first),
                                   std::uint8_t(first >> 8)};
    d.insert(d.end(), entries.begin(), entries.end());
    return {type, d};
}

// Starts the queue on construction, since the helpers below all exchange descriptors on it.
struct PipelineRig : Rig {
    PipelineRig() { StartQueue(kAq); }
    // Sends one buffer as a whole update and returns the firmware's code. The change lock is taken
    // first and released even after a refusal, so calls can follow one another. The lock check is
    // an EXPECT because ASSERT cannot be used in a function that returns a value.
    std::uint16_t Updated(const pkg::Buffer& b) {
        EXPECT_EQ(DescGet16(Send(kAq, ResourceRequest(kResourceChangeLock, 30000)), 6), kRetOk);
        const std::vector<std::uint8_t> bytes = UpdateBytes(b);
        Desc d = BufferCommand(kOpUpdatePackage, bytes.size(), true);
        d[16] = kPkgLastBuffer;
        const std::uint16_t rv = Exchange(kAq, d, bytes).retval();
        Send(kAq, ResourceRelease(kResourceChangeLock));
        return rv;
    }
    // Builds a single 6-byte entry: u16 type, u16 count of 1, u16 id. An allocation ignores the id
    // passed here in its result: the caller reads the given one from offset 4 of the answer.
    Answer Resources(std::uint16_t opcode, std::uint16_t type, std::uint16_t id) {
        Desc d = BufferCommand(opcode, 6, true);
        DescPut16(d, 16, 1);
        return Exchange(
            kAq, d,
            {std::uint8_t(type), std::uint8_t(type >> 8), 1, 0, std::uint8_t(id), std::uint8_t(id >> 8)});
    }
    // The id goes in twice, plain in byte 0 and with the root flag at kRecipeIdAt; everything else
    // stays zero.
    std::uint16_t AddRecipe(std::uint8_t id) {
        std::vector<std::uint8_t> e(kRecipeElementBytes, 0);
        e[0] = id;
        e[kRecipeIdAt] = id | kRecipeRoot;
        Desc d = BufferCommand(kOpAddRecipes, e.size(), true);
        DescPut16(d, 16, 1);
        return Exchange(kAq, d, e).retval();
    }
};

TEST(LorvoPipeline, UpdateSectionsReachTheBlocksAndABadOneRefusesTheBuffer) {
    PipelineRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    // A section type is the block's base plus the kind of table, so one update can address several
    // blocks.
    const std::uint32_t vsiSid = kPipeBlockBase[3] + kPipeKindVsis;
    const std::uint32_t ptypeSid = kPipeBlockBase[3] + kPipeKindPacketTypes;
    const std::uint32_t tcamSid = kPipeBlockBase[4] + kPipeKindTcam;
    const std::uint32_t fvSid = kPipeBlockBase[1] + kPipeKindFieldVectors;
    // A TCAM entry is the key followed by one profile byte, here 7.
    std::vector<std::uint8_t> tcam(kPipeTcamKeyBytes + 1, 0xA5);
    tcam.back() = 7;
    std::vector<std::uint8_t> fv(kPipeFieldVectorWords[1] * 2, 0);
    fv[0] = 32;
    ASSERT_EQ(rig.Updated({{TableUpdate(vsiSid, 5, {0x03, 0x20}, 1), TableUpdate(ptypeSid, 1000, {9, 10}, 2),
                            TableUpdate(tcamSid, 63, tcam, 1), TableUpdate(fvSid, 127, fv, 1)}}),
              kRetOk);
    const hwasim::lorvo::PipelineBlock& b3 = rig.model().pipelineBlock(3);
    // The entry bytes 03 20 are read low byte first, giving 0x2003.
    EXPECT_EQ(b3.vsiGroups[5], 0x2003);
    EXPECT_EQ(b3.ptypeGroups[1000], 9);
    EXPECT_EQ(b3.ptypeGroups[1001], 10);
    ASSERT_TRUE(rig.model().pipelineBlock(4).tcam.contains(63));
    EXPECT_EQ(rig.model().pipelineBlock(4).tcam.at(63).profile, 7);
    EXPECT_EQ(rig.model().pipelineBlock(1).fieldVectors.at(127), fv);

    // Past a table (packet types 1023 and 1024; TCAM entry 64 of block 4; a VSI entry cut short): refused,
    // and the good section before it is not applied either.
    for (const pkg::Section& bad : {TableUpdate(ptypeSid, 1023, {1, 2}, 2), TableUpdate(tcamSid, 64, tcam, 1),
                                    TableUpdate(vsiSid, 6, {0x01}, 1)}) {
        // Index 7 was untouched by the first update, so a zero there afterwards shows that the
        // good section was held back too.
        EXPECT_EQ(rig.Updated({{TableUpdate(vsiSid, 7, {0x04, 0x00}, 1), bad}}), kRetInvalidArgument);
        EXPECT_EQ(b3.vsiGroups[7], 0);
    }
}

TEST(LorvoPipeline, BlockResourcesComeBackThrough0209) {
    PipelineRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    // Resource types step by a fixed stride per block: this is block 4's TCAM, the next one block
    // 1's profiles.
    const std::uint16_t tcamType = kPipeResourceTcamBase + kPipeResourceStride * 4;
    const std::uint16_t profType = kPipeResourceProfileBase + kPipeResourceStride * 1;
    std::vector<std::uint8_t> tcam(kPipeTcamKeyBytes + 1, 0);
    ASSERT_EQ(rig.Updated({{TableUpdate(kPipeBlockBase[4] + kPipeKindTcam, 5, tcam, 1)}}), kRetOk);
    ASSERT_EQ(rig.Resources(kOpFreeResources, tcamType, 5).retval(), kRetOk);
    EXPECT_FALSE(rig.model().pipelineBlock(4).tcam.contains(5));
    EXPECT_EQ(rig.Resources(kOpFreeResources, tcamType, 64).retval(), kRetInvalidArgument); // block 4 has 64
    ASSERT_EQ(rig.Resources(kOpFreeResources, profType, 127).retval(), kRetOk);
    // Only the two accepted frees are recorded, in order; the refused id 64 leaves no trace.
    ASSERT_EQ(rig.model().pipelineFreed().size(), 2u);
    EXPECT_EQ(rig.model().pipelineFreed()[0].type, tcamType);
    EXPECT_EQ(rig.model().pipelineFreed()[1].id, 127);
    // Another type still needs its ids allocated first.
    EXPECT_EQ(rig.Resources(kOpFreeResources, 74, 1).retval(), kRetNoElement);
}

TEST(LorvoPipeline, RecipesOnGivenIdsAndProfileSets) {
    PipelineRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    // The template.
    Desc get = BufferCommand(kOpGetRecipes, kRecipeElementBytes, false);
    // Offset 18 selects which recipe to read; the same descriptor is reused below for the new id.
    DescPut16(get, 18, kRecipeTemplate);
    Answer t = rig.Exchange(kAq, get, std::vector<std::uint8_t>(kRecipeElementBytes, 0));
    ASSERT_EQ(t.retval(), kRetOk);
    EXPECT_EQ(t.buffer[kRecipeIdAt], kRecipeTemplate | kRecipeRoot);
    // The recipe set is a 64-bit map, and the template's holds just its own bit.
    EXPECT_EQ(Le64(t.buffer, kRecipeSetAt), 1u << kRecipeTemplate);

    EXPECT_EQ(rig.AddRecipe(20), kRetInvalidArgument); // not given to the host
    const Answer given = rig.Resources(kOpAllocResources, kResourceRecipe | 0x80, 0);
    ASSERT_EQ(given.retval(), kRetOk);
    const std::uint8_t id = std::uint8_t(Le16(given.buffer, 4));
    ASSERT_EQ(rig.AddRecipe(id), kRetOk);
    // The template's id stays refused even after an allocation has succeeded.
    EXPECT_EQ(rig.AddRecipe(kRecipeTemplate), kRetInvalidArgument);
    DescPut16(get, 18, id);
    EXPECT_EQ(rig.Exchange(kAq, get, std::vector<std::uint8_t>(kRecipeElementBytes, 0)).buffer[0], id);

    Desc assoc = Command(kOpAssocRecipes);
    DescPut16(assoc, 16, 3);
    // The profile's set is split into a low word at 24 and a high word at 28. This shift needs an
    // id below 32.
    DescPut32(assoc, 24, 1u << id);
    ASSERT_EQ(DescGet16(rig.Send(kAq, assoc), 6), kRetOk);
    Desc read = Command(kOpGetProfileRecipes);
    DescPut16(read, 16, 3);
    EXPECT_EQ(DescGet32(rig.Send(kAq, read), 24), 1u << id);
    // Bit 8 of the high word is recipe 32 + 8 = 40. The low word still names the valid recipe, so
    // the request mixes a good id with a bad one.
    DescPut32(assoc, 28, 1u << 8); // recipe 40: nobody's
    EXPECT_EQ(DescGet16(rig.Send(kAq, assoc), 6), kRetNoElement);
    // The refused request changed nothing: profile 3 keeps its earlier set.
    EXPECT_EQ(rig.model().profileRecipes().at(3), std::uint64_t{1} << id);
}

} // namespace
} // namespace lorvotest
