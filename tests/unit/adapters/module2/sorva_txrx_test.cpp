// The rings: allocation, the descriptors the transmit operations write, the free count, packet loading,
// frames through the model's wire and MAC loopback, and receive with a short buffer.
#include <numeric>

#include "devicegen_i.h"
#include "hwaprim.h"
#include "sorva_fixture.h"

namespace sorvatest {
namespace {

// Checks the descriptor rings on three levels: the bookkeeping in the interface structure, the
// contents of descriptors and buffers, and the registers of the simulated device. Start boots a
// board, opens it and starts the adapter, which leaves two rings of 64 descriptors with the units
// off; tests that need traffic switch the units on afterwards. Tests that want a 16-slot ring free
// the transmit resources, allocate again and program the ring before they use it. Register 0x0620
// holds the transmit tail and 0x0130 the receive tail, so peeks at them show how far the library
// has handed descriptors to the device.
class SorvaTxRx : public SorvaTest {
  protected:
    void Start(const std::string& keys = "") {
        Boot(SORVA_DEVICE_ID_1, {}, keys);
        ASSERT_EQ(Open(kDiagFlags), HWA_SUCCESS);
        ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    }
    HWA_SORVA_RING& Tx() { return Interface()->tx_ring; }
    HWA_SORVA_RING& Rx() { return Interface()->rx_ring; }
    // Descriptors are 16 bytes apart, so index 5 lies at byte 80 of the ring. The copy is made
    // with the library's own fetch routine, and the ring itself stays unchanged.
    static HWA_SORVA_DESCRIPTOR Descriptor(const HWA_SORVA_RING& ring, u32 index) {
        HWA_SORVA_DESCRIPTOR d{};
        (void)_HwaFetchDescriptor(static_cast<u8*>(ring.ring) + 16 * index, &d, 0, FALSE);
        return d;
    }
    // Copies the first length bytes of a slot's buffer into a vector, so a test can compare them
    // with the frame it sent.
    static std::vector<u8> Buffer(const HWA_SORVA_RING& ring, u32 index, u32 length) {
        std::vector<u8> bytes(length);
        (void)HwaKtoUMemcpy(bytes.data(), ring.buffer_virt[index], length);
        return bytes;
    }
    // Counts up from the seed and wraps at 256, which makes a shifted or cut frame visible.
    // Frame(60, 1) gives 02 02 03 04 and so on up to 3C, because the first byte is overwritten.
    static std::vector<u8> Frame(u32 length, u8 seed) {
        std::vector<u8> f(length);
        std::iota(f.begin(), f.end(), seed);
        f[0] = 0x02; // unicast destination
        return f;
    }
};

TEST_F(SorvaTxRx, StartBuildsBothRingsAndProgramsThem) {
    Start();
    EXPECT_EQ(Tx().count, 64u);
    EXPECT_EQ(Rx().count, 64u);
    // The ring length registers count bytes: 64 descriptors of 16 bytes make 1024.
    EXPECT_EQ(Model().peek(0x0120), 64u * 16);
    // The receive tail starts on the last index, 63, so the first descriptor given back later
    // moves it round to 0.
    EXPECT_EQ(Model().peek(0x0130), 63u);
    EXPECT_EQ(Model().peek(0x0610), 64u * 16);
    EXPECT_EQ(Model().peek(0x0600), 5u); // units stay off until asked
    EXPECT_EQ(Model().peek(0x0020), 0xFFFF0000u);
    // The mask picks the bits that must be set; the other bits of the register are not compared.
    EXPECT_EQ(Model().peek(0x0100) & 0x04038018u, 0x04038018u);
    // A slot other than 0 also proves the spacing of the descriptors.
    EXPECT_EQ(Descriptor(Rx(), 5).buffer, Rx().buffer_phys[5]);
    EXPECT_EQ(Adapter()->Started, TRUE);
}

TEST_F(SorvaTxRx, AllocationRoundsUpToEight) {
    Start();
    struct Case {
        u32 requested, count;
    };
    // 10 rounds up to 16 and 1 up to 8, 16 stays as it is, and both 0 and 0xFFFFFFFF give 64. The
    // case with 1 must stay last, since the part after the loop counts on a ring of 8.
    for (const Case& c : {Case{10, 16}, Case{0, 64}, Case{0xFFFFFFFF, 64}, Case{16, 16}, Case{1, 8}}) {
        // The old ring has to go first: an allocation that finds a ring keeps its count and would
        // ignore the new request.
        ASSERT_EQ(HwaFreeTransmitResources(handle_), HWA_SUCCESS);
        EXPECT_EQ(Tx().ring, nullptr);
        ASSERT_EQ(HwaAllocateTransmitResources(handle_, c.requested, 0), HWA_SUCCESS) << c.requested;
        EXPECT_EQ(Tx().count, c.count) << c.requested;
        EXPECT_EQ(Tx().buffer_count, c.count) << c.requested;
        for (u32 i = 0; i < c.count; i++) {
            EXPECT_NE(Tx().buffer_virt[i], nullptr);
        }
        u32 size = 0;
        EXPECT_EQ(HwaGetTransmitBufferSize(handle_, &size), HWA_SUCCESS);
        // The size reported here is the number of buffers, not their length in bytes.
        EXPECT_EQ(size, c.count);
    }
    // A ring in place keeps its count; only the missing buffers come.
    for (u32 i = 0; i < Tx().buffer_count; i++) {
        // Takes the buffers away by hand and leaves the ring. The buffers go before the array that
        // holds their addresses, and both pointers are cleared so that the next allocation sees
        // them as missing.
        HwaFreeDeviceDmaMemory(handle_, Tx().buffer_virt[i], __FILE__, __LINE__);
    }
    HwaFreeMemory(Tx().buffer_virt, __FILE__, __LINE__);
    HwaFreeMemory(Tx().buffer_phys, __FILE__, __LINE__);
    Tx().buffer_virt = nullptr;
    Tx().buffer_phys = nullptr;
    void* ring = Tx().ring;
    // The request for 40 has no effect on the count, because the ring of 8 is still there and the
    // new buffers must match it.
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 40, 0), HWA_SUCCESS);
    EXPECT_EQ(Tx().ring, ring);
    EXPECT_EQ(Tx().count, 8u);
    EXPECT_EQ(Tx().buffer_count, 8u);
}

TEST_F(SorvaTxRx, CommandWordsOfDataDescriptors) {
    Start();
    struct Case {
        const u32* flags;
        u32 command;
    };
    const u32 clear = 0, set = 1;
    const std::vector<u8> frame = Frame(60, 1);
    u32 slot = 0;
    // The flags pointer decides bit 0x01000000: a null pointer or a value of 1 sets it, a value of
    // 0 leaves it out. The frame length is ORed into the low bits, so the first command is
    // 0x0910003C.
    for (const Case& c : {Case{nullptr, 0x09100000}, Case{&clear, 0x08100000}, Case{&set, 0x09100000}}) {
        ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, (void*)frame.data(), 60, (void*)c.flags), HWA_SUCCESS);
        const HWA_SORVA_DESCRIPTOR d = Descriptor(Tx(), slot);
        EXPECT_EQ(d.command, c.command | 60);
        EXPECT_EQ(d.buffer, Tx().buffer_phys[slot]);
        EXPECT_EQ(Buffer(Tx(), slot, 60), frame);
        slot++;
        // The tail names the slot after the last one written, hence the comparison after the
        // increment.
        EXPECT_EQ(Model().peek(0x0620), slot);
    }
}

TEST_F(SorvaTxRx, AFullRingRefusesBeforeWriting) {
    Start();
    ASSERT_EQ(HwaFreeTransmitResources(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 16, 0), HWA_SUCCESS);
    // Start programmed the device for the ring that was just freed, so the new one has to be
    // programmed before use.
    _HwaSorvaSetupTransmitRing(Adapter());
    u32 free = 0;
    ASSERT_EQ(HwaGetTransmitResourceCount(handle_, &free), HWA_SUCCESS);
    EXPECT_EQ(free, 16u); // idle: head = tail
    const std::vector<u8> frame = Frame(64, 0);
    // The unit is off: nothing is sent, the ring only fills.
    for (u32 i = 0; i < 14; i++) {
        ASSERT_EQ(HwaTransmitDataOnQueue(handle_, 0, (void*)frame.data(), 64, nullptr), HWA_SUCCESS) << i;
    }
    // This equals 16 less the 13 frames queued before the last one, which fits a count taken
    // before the fourteenth descriptor was added.
    EXPECT_EQ(Tx().free_count, 3u);
    // The fifteenth frame is turned away although two slots were never written, and the tail stays
    // at 14.
    EXPECT_EQ(HwaTransmitDataOnQueue(handle_, 0, (void*)frame.data(), 64, nullptr), 0xC86A2014u);
    EXPECT_EQ(Model().peek(0x0620), 14u);
}

TEST_F(SorvaTxRx, AFrameLongerThanItsBufferIsRefused) {
    Start();
    // One byte more than the 0x4000 that the last call of this test gets accepted.
    std::vector<u8> big(0x4001, 0x55);
    EXPECT_EQ(HwaTransmitDataOnQueue(handle_, 0, big.data(), (u32)big.size(), nullptr), 0xC86A2022u);
    EXPECT_EQ(Model().peek(0x0620), 0u);
    HWA_SORVA_DESCRIPTOR d{0, 0x08100000, 0};
    // The low 16 bits of 0x10005 are just 5, so a length cut to 16 bits before the check would
    // slip through. The source is also far shorter than this length, so the refusal must come
    // before any copy.
    EXPECT_EQ(_HwaSorvaTransmitDataAndDescriptorOnQueue(handle_, 0, big.data(), 0x10005, nullptr, &d),
              0xC86A2022u);
    EXPECT_EQ(d.command, 0x08100000u); // the caller's descriptor untouched
    EXPECT_EQ(HwaTransmitDataOnQueue(handle_, 0, big.data(), 0x4000, nullptr), HWA_SUCCESS);
}

TEST_F(SorvaTxRx, TransmitPacketsOfAFullRingLeavesOneBack) {
    Start();
    ASSERT_EQ(HwaFreeTransmitResources(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaAllocateTransmitResources(handle_, 16, 0), HWA_SUCCESS);
    _HwaSorvaSetupTransmitRing(Adapter());
    u32 count = 16;
    ASSERT_EQ(HwaTransmitPackets(handle_, 0, 0, 0, 0, &count), HWA_SUCCESS);
    // The count goes in as the wish and comes back as what was queued. A sixteenth packet would
    // bring the tail round to the head, and equal head and tail mean an idle ring.
    EXPECT_EQ(count, 15u);
    EXPECT_EQ(Model().peek(0x0620), 15u);
    EXPECT_EQ(Tx().next_to_use, 15u);
}

TEST_F(SorvaTxRx, LoadPacketsCyclesThroughTheSource) {
    Start();
    // Three packets of 60 bytes, filled with 1, 2 and 3; the fourth packet loaded starts again at
    // the first.
    std::vector<u8> source(180);
    for (u32 i = 0; i < 180; i++) {
        source[i] = (u8)(i / 60 + 1);
    }
    // Drops the register writes made by Start, so that the check for tail writes at the end sees
    // only the loader.
    hwahost::sim::ClearTrace();
    u32 count = 5;
    ASSERT_EQ(HwaLoadPackets(handle_, 0, source.data(), 180, 60, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 5u);
    const u8 expected[] = {1, 2, 3, 1, 2};
    for (u32 i = 0; i < 5; i++) {
        EXPECT_EQ(Buffer(Tx(), i, 60), std::vector<u8>(60, expected[i])) << i;
        EXPECT_EQ(Descriptor(Tx(), i).command, 0x09100000u | 60);
    }
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(0x0620).empty()); // they wait for TransmitPackets
}

TEST_F(SorvaTxRx, ALongFrameIntoAShortBuffer) {
    Start();
    ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), HWA_SUCCESS);
    const std::vector<u8> frame = Frame(1514, 7);
    Machine().wire().inject(kBdf, frame);
    u32 ready = 0;
    ASSERT_EQ(HwaGetReceiveResourceCount(handle_, &ready), HWA_SUCCESS);
    EXPECT_EQ(ready, 1u);
    hwahost::sim::ClearTrace();
    std::vector<u8> buffer(64, 0);
    // On the way in this is the room in the buffer, on the way out the number of bytes stored.
    u32 length = 64;
    // Starts at a value other than 0 or 1, so the 1 expected below must have been written by the
    // call.
    u32 flag = 7;
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, buffer.data(), &length, &flag), HWA_SUCCESS);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(buffer, std::vector<u8>(frame.begin(), frame.begin() + 64));
    // The descriptor went back all the same.
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0x0130), std::vector<u32>{0});
    EXPECT_EQ(Rx().next_to_check, 1u);
    // A status left at done would be taken for a new frame once the ring comes round to this slot.
    EXPECT_EQ(Descriptor(Rx(), 0).status, 0u);
    // Nothing more: the length stays as given.
    length = 64;
    EXPECT_EQ(HwaReceiveDataOnQueue(handle_, 0, buffer.data(), &length, &flag), 0xC86A2014u);
    EXPECT_EQ(length, 64u);
}

// What the device writes is bounded before use: a received length beyond the buffer copies no more than
// the buffer holds, and a ring head outside the ring frees nothing. A packet size the buffers or the
// source cannot hold is refused by the loader itself.
TEST_F(SorvaTxRx, DeviceValuesAndPacketSizesOutsideTheirBoundsAreRefused) {
    Start();
    const u32 bufferBytes = Adapter()->MaxPacketSize;
    // Claims a finished frame of 0xFFFF bytes in slot 0. The caller's buffer is larger than that,
    // so the adapter's packet size is the only limit that can shorten the copy.
    HWA_SORVA_DESCRIPTOR done{Rx().buffer_phys[0], 0xFFFF, HWA_SORVA_DESC_DONE};
    (void)_HwaStoreDescriptor(Rx().ring, &done, 0, FALSE); // as the device would write it
    std::vector<u8> buffer(0x10000, 0);
    u32 length = 0x10000;
    ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, buffer.data(), &length, nullptr), HWA_SUCCESS);
    EXPECT_EQ(length, bufferBytes);

    // Puts the transmit head far beyond the 64 slots. The free count starts at 7 so that the 0 has
    // to come from the call.
    ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x0618, 0xFFFFFFFF), HWA_SUCCESS);
    u32 free = 7;
    ASSERT_EQ(HwaGetTransmitResourceCount(handle_, &free), HWA_SUCCESS);
    EXPECT_EQ(free, 0u);
    const std::vector<u8> frame = Frame(60, 1);
    EXPECT_EQ(HwaTransmitDataOnQueue(handle_, 0, (void*)frame.data(), 60, nullptr), HWA_RESOURCE_UNAVAILABLE);
    // With a valid head the ring has room again, so the loader's refusals below come from the
    // sizes.
    ASSERT_EQ(HwaWriteMacRegister32(handle_, 0x0618, 0), HWA_SUCCESS);

    // Two full buffers long, so the size of bufferBytes + 1 fits the source and fails on the
    // buffer alone.
    std::vector<u8> source(2 * bufferBytes, 0x5A);
    for (u32 size : {bufferBytes + 1, 0u}) {
        u32 count = 2;
        EXPECT_EQ(_HwaSorvaLoadPackets(handle_, 0, source.data(), (u32)source.size(), size, &count),
                  HWA_PARAMETER_INVALID)
            << size;
    }
    u32 count = 2;
    // The opposite case: 200 bytes fit a buffer, but the source has only 100.
    EXPECT_EQ(_HwaSorvaLoadPackets(handle_, 0, source.data(), 100, 200, &count), HWA_PARAMETER_INVALID);
}

TEST_F(SorvaTxRx, MacLoopbackCarriesAFrameAround) {
    Start();
    HWA_LINK_SETTINGS settings{};
    _HwaSorvaSetDefaultLinkSettings(&settings);
    settings.LoopbackMode = 1;
    // Loopback is set by the link reset, before the units go on, and the receiver is enabled ahead
    // of the transmitter so it is ready for the frame.
    ASSERT_EQ(HwaResetLink(handle_, &settings, nullptr), HWA_SUCCESS);
    ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), HWA_SUCCESS);
    ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), HWA_SUCCESS);
    const std::vector<u8> frame = Frame(100, 3);
    ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, (void*)frame.data(), 100, 0, nullptr),
              HWA_SUCCESS);
    EXPECT_TRUE(Machine().wire().captured(kBdf).empty()); // nothing on the fibre
    std::vector<u8> buffer(2048, 0);
    u32 length = 2048;
    HWA_SORVA_DESCRIPTOR copy{};
    ASSERT_EQ(Adapter()->Functions.ReceiveDataAndDescriptorOnQueue(handle_, 0, buffer.data(), &length, &copy,
                                                                   nullptr),
              HWA_SUCCESS);
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 100), frame);
    // The low 16 bits of the returned descriptor carry the received length, and bit 0 of the
    // status marks it done.
    EXPECT_EQ(copy.command & 0xFFFF, 100u);
    EXPECT_EQ(copy.status & 1, 1u);
}

TEST_F(SorvaTxRx, TheWireGetsWhatTheRingSends) {
    Start();
    ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), HWA_SUCCESS);
    const std::vector<u8> frame = Frame(60, 9);
    ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, (void*)frame.data(), 60, 10, nullptr),
              HWA_SUCCESS);
    const auto& sent = Machine().wire().captured(kBdf);
    // Must hold before the first element is read.
    ASSERT_EQ(sent.size(), 1u);
    // The capture carries four bytes after the frame, which are cut off before the comparison.
    EXPECT_EQ(std::vector<u8>(sent[0].bytes.begin(), sent[0].bytes.end() - 4), frame);
    // With the unit off the frame waits: the confirmation runs out.
    ASSERT_EQ(HwaSetTransmitUnit(handle_, FALSE), HWA_SUCCESS);
    EXPECT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, (void*)frame.data(), 60, 5, nullptr), 0xC86A2024u);
}

TEST_F(SorvaTxRx, StopAndReleaseOfATransmitReceiveAdapter) {
    Start();
    ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), HWA_SUCCESS);
    ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), HWA_SUCCESS);
    ASSERT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    // Bit 1 is the enable bit in both the transmit and the receive control register.
    EXPECT_EQ(Model().peek(0x0600) & 2, 0u);
    EXPECT_EQ(Model().peek(0x0100) & 2, 0u);
    EXPECT_EQ(Hw()->adapter_stopped, 1);
    // A start after a stop programs the rings again but does not initialise the hardware again.
    Messages();
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    auto lines = Messages();
    EXPECT_FALSE(Contains(lines, "plenk_init_hw: Issuing a global reset to MAC"));
    Messages();
    // The adapter is running again at this point, so the release has to stop it and free the rings
    // itself.
    ASSERT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
    // The handle is no longer valid after the release.
    handle_ = nullptr;
    lines = Messages();
    EXPECT_TRUE(Contains(lines, "Stopping adapter"));
    EXPECT_TRUE(Contains(lines, "Freeing tx/rx resources"));
    // No DMA mapping may outlive the adapter.
    EXPECT_EQ(kestrup_test::TraceMappingBalance().live, 0);
}

} // namespace
} // namespace sorvatest
