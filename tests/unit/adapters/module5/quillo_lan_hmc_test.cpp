// The LAN host memory cache against the model's cache: sizing, the direct and paged backing with the
// fallback, the object lookup through the hardware's own SD/PD walk, references, deletion, and what a
// failure leaves (nothing).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hwaprim.h"
#include "hwasim/dma.h"
#include "module5/shared/quillo_lan_ctx.h"
#include "module5/shared/quillo_lan_hmc.h"
#include "module5/quillo_osdep.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo_lan.h"
#include "quillo_fixture.h"

namespace quillotest {
namespace {

namespace lan = hwasim::quillo::lan;

// Leaves starting the adapter to each test, since many need their own model settings or several
// starts. The helpers show the cache from both sides: the library's bookkeeping through `Hmc`, and
// what the hardware was told through `Lan`, `Reg` and `PdSlot`.
class QuilloLanHmc : public QuilloTest {
  protected:
    static hwasim::DmaAllocator& Dma() { return hwahost::sim::CurrentMachine().dma(); }
    static lan::LanEngine& Lan() { return Model().lan(); }
    u32 Reg(u32 offset) { return _HwaReadMacReg(adapter_, offset); }
    // Handed out as a mutable reference because some tests damage a field on purpose to reach an
    // error path, then put it back.
    quillo_hmc_info& Hmc() { return hw_->hmc; }

    // The object's host address as the library finds it and as the hardware finds it agree: a word
    // written through the library's address reads back at the hardware's.
    void ExpectSameObject(lan::Object kind, u32 type, u32 index) {
        u8* va = nullptr;
        ASSERT_EQ(quillo_hmc_get_object_va(hw(), &va, type, index), QUILLO_STATUS_OK) << type << "/" << index;
        std::string why;
        std::optional<u64> pa = Lan().objectAddress(kind, index, &why);
        ASSERT_TRUE(pa.has_value()) << why;
        // Type and index are part of the marker, so a word left by an earlier check of another
        // object cannot pass for this one. The cast comes before the shift because shifting a
        // 32-bit value by 32 is undefined.
        const u64 marker = 0x5A5A000000000000ull | (u64)type << 32 | index;
        // Overwrites the first 8 bytes of the object, so a test must not rely on that content
        // afterwards.
        HwaUtoKMemcpy(va, &marker, sizeof(marker));
        EXPECT_EQ(hwahost::sim::CurrentMachine().physRead(*pa, 8), marker) << type << "/" << index;
    }

    // Takes a further reference on the pages or segments behind a range of objects; a matching
    // `Delete` over the same range gives it back.
    quillo_status_code Create(u32 type, u32 start, u32 count, u32 entry_type) {
        quillo_hmc_create_obj_info info{};
        info.hmc_info = &Hmc();
        info.rsrc_type = type;
        info.start_idx = start;
        info.count = count;
        info.entry_type = entry_type;
        return quillo_create_lan_hmc_object(hw(), &info);
    }
    // Unlike `Create`, a delete carries no entry type, which matters when a test reuses a table of
    // create cases.
    quillo_status_code Delete(u32 type, u32 start, u32 count) {
        quillo_hmc_delete_obj_info info{};
        info.hmc_info = &Hmc();
        info.rsrc_type = type;
        info.start_idx = start;
        info.count = count;
        return quillo_delete_lan_hmc_object(hw(), &info);
    }
    // The PD slot of page `page` as the hardware would read it.
    u64 PdSlot(u32 page) {
        // The page number splits into a segment and a slot of 8 bytes: page 2 is read from segment
        // 0's table at offset 16. The segment must be paged, since the address comes from its
        // `pd_table`.
        const quillo_hmc_sd_entry& sd = Hmc().sd_table.sd_entry[page / QUILLO_HMC_PD_PER_SD];
        return hwahost::sim::CurrentMachine().physRead(
            sd.u.pd_table.pd_page_addr.pa + 8ull * (page % QUILLO_HMC_PD_PER_SD), 8);
    }
};

TEST(QuilloLanHmcSize, AreaIsEachKindAlignedTo512) {
    EXPECT_EQ(quillo_hmc_align_512(0), 0u);
    EXPECT_EQ(quillo_hmc_align_512(1), 512u);
    EXPECT_EQ(quillo_hmc_align_512(512), 512u);
    // 64 * 128 = 8192 for transmit plus 64 * 32 = 2048 for receive; both are already multiples of
    // 512.
    EXPECT_EQ(quillo_hmc_lan_area_size(64, 64, 0, 0), 10240u);
    EXPECT_EQ(quillo_hmc_lan_area_size(16384, 16384, 0, 0), 2621440u);
    // One object of each of the four kinds is rounded up to 512 by itself, hence 4 * 512.
    EXPECT_EQ(quillo_hmc_lan_area_size(1, 1, 1, 1), 2048u);
}

TEST_F(QuilloLanHmc, SizingLaysTheKindsOutAndBacksThemDirectly) {
    struct Case {
        const char* keys;
        u32 queues;
        // Largest block the simulated allocator gives. The second case needs room for
        // segment-sized blocks, the first only for its 10240 bytes.
        u64 max_block;
        // Start of the receive contexts in units of 512 bytes: 64 * 128 / 512 = 16, and 16384 *
        // 128 / 512 = 4096.
        u32 rx_base_units;
        u64 area;
        // The larger area of 2621440 bytes is 1.25 segments of 2 MB, so it needs two.
        u32 sds;
    } const cases[] = {
        {"", 64, 0x20000, 16, 10240, 1},
        {"lan_queue_max = 16384", 16384, 0x400000, 4096, 2621440, 2},
    };
    for (const Case& c : cases) {
        Start(c.keys);
        Dma().config().maxBlock = c.max_block;
        // Taken after the start, so blocks the adapter holds for other purposes do not count as
        // leaks.
        const size_t blocks = Dma().leakCount();
        ASSERT_EQ(quillo_init_lan_hmc(hw(), c.queues, c.queues, 0, 0), QUILLO_STATUS_OK);
        const quillo_hmc_obj_info* obj = Hmc().hmc_obj;
        EXPECT_EQ(obj[QUILLO_HMC_LAN_TX].base, 0u);
        EXPECT_EQ(obj[QUILLO_HMC_LAN_RX].base, c.rx_base_units * 512ull);
        // No FCoE objects are asked for, so both FCoE kinds have zero size and begin where the LAN
        // area ends.
        EXPECT_EQ(obj[QUILLO_HMC_FCOE_CTX].base, c.area);
        EXPECT_EQ(obj[QUILLO_HMC_FCOE_FILT].base, c.area);
        EXPECT_EQ(obj[QUILLO_HMC_LAN_FULL].size, c.area);
        EXPECT_EQ(obj[QUILLO_HMC_LAN_FULL].cnt, 2 * c.queues);
        EXPECT_EQ(Hmc().sd_table.sd_cnt, c.sds);

        ASSERT_EQ(quillo_configure_lan_hmc(hw(), QUILLO_HMC_MODEL_DIRECT_PREFERRED), QUILLO_STATUS_OK);
        EXPECT_EQ(Lan().sds().size(), c.sds);
        for (const auto& [index, sd] : Lan().sds()) {
            EXPECT_TRUE(sd.direct) << index;
            // The hardware must have been given the very block the library recorded for the
            // segment.
            EXPECT_EQ(sd.page, Hmc().sd_table.sd_entry[index].u.bp.addr.pa);
        }
        EXPECT_EQ(Reg(QUILLO_HMC_LAN_TX_BASE), 0u);
        EXPECT_EQ(Reg(QUILLO_HMC_LAN_TX_COUNT), c.queues);
        EXPECT_EQ(Reg(QUILLO_HMC_LAN_RX_BASE), c.rx_base_units);
        EXPECT_EQ(Reg(QUILLO_HMC_LAN_RX_COUNT), c.queues);
        // Registers hold bases in units of 512 bytes, so an area of 10240 gives 20 and one of
        // 2621440 gives 5120.
        EXPECT_EQ(Reg(QUILLO_HMC_FCOE_CTX_BASE), (u32)(c.area / 512));
        EXPECT_EQ(Reg(QUILLO_HMC_FCOE_FILTER_COUNT), 0u);
        // First, middle and last. With 16384 queues the transmit contexts fill the first segment
        // exactly, so the receive ones are all found through the second.
        for (u32 i : {0u, c.queues / 2, c.queues - 1}) {
            ExpectSameObject(lan::Object::TxContext, QUILLO_HMC_LAN_TX, i);
            ExpectSameObject(lan::Object::RxContext, QUILLO_HMC_LAN_RX, i);
        }

        EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
        EXPECT_TRUE(Lan().sds().empty());
        EXPECT_EQ(Dma().leakCount(), blocks);
        // Shutdown also drops the sizing, so the cache needs a new init before it can be
        // configured again.
        EXPECT_EQ(Hmc().hmc_obj, nullptr);
        EXPECT_EQ(Hmc().sd_table.sd_entry, nullptr);
    }
}

TEST_F(QuilloLanHmc, CountsAboveTheMaximumAreRefusedWithNothingKept) {
    struct Case {
        u32 tx, rx, fcoe;
        const char* message;
    } const cases[] = {
        {64, 1, 0,
         "quillo_init_lan_hmc: quillo_init_lan_hmc: Tx context: asks for 0x40 but max allowed is 0x3f, "
         "returns error -50"},
        {1, 64, 0,
         "quillo_init_lan_hmc: quillo_init_lan_hmc: Rx context: asks for 0x40 but max allowed is 0x3f, "
         "returns error -50"},
        {1, 1, 4097,
         "quillo_init_lan_hmc: quillo_init_lan_hmc: FCoE context: asks for 0x1001 but max allowed is "
         "0x1000, returns error -50"},
    };
    // The limit of 63 makes 64 the first refused count, which pins the comparison at its boundary.
    Start("lan_queue_max = 63");
    for (const Case& c : cases) {
        EXPECT_EQ(quillo_init_lan_hmc(hw(), c.tx, c.rx, c.fcoe, 0), QUILLO_STATUS_BAD_HMC_OBJECT_COUNT);
        EXPECT_TRUE(Said(Messages(), c.message)) << c.message;
        EXPECT_EQ(Hmc().hmc_obj, nullptr);
        EXPECT_EQ(Hmc().hmc_obj_virt_mem.va, nullptr);
        EXPECT_EQ(Hmc().sd_table.sd_entry, nullptr);
        // The signature marks a record as usable, and the object lookup checks it, so a refused
        // init must not leave it set.
        EXPECT_NE(Hmc().signature, QUILLO_HMC_INFO_SIGNATURE);
    }
    // Sizing a running cache again with a refused count leaves it running as it was.
    ASSERT_EQ(quillo_init_lan_hmc(hw(), 32, 32, 0, 0), QUILLO_STATUS_OK);
    ASSERT_EQ(quillo_configure_lan_hmc(hw(), QUILLO_HMC_MODEL_DIRECT_ONLY), QUILLO_STATUS_OK);
    // The transmit count is acceptable and the receive one is not, so the refusal has to come
    // before any of the running layout is replaced.
    EXPECT_EQ(quillo_init_lan_hmc(hw(), 32, 64, 0, 0), QUILLO_STATUS_BAD_HMC_OBJECT_COUNT);
    EXPECT_EQ(Hmc().hmc_obj[QUILLO_HMC_LAN_RX].cnt, 32u);
    // Index 31 is the last receive context of the layout that was running before the refused call.
    ExpectSameObject(lan::Object::RxContext, QUILLO_HMC_LAN_RX, 31);
    EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
    EXPECT_TRUE(Lan().sds().empty());
}

// The hardware's object sizes place the objects; the area the text assumes (128 and 32 bytes) would end
// before larger objects do, and a base the register cannot hold would send the hardware elsewhere.
TEST_F(QuilloLanHmc, TheHardwareObjectSizesPlaceTheObjects) {
    Start("lan_tx_object_size_log2 = 8");
    ASSERT_EQ(quillo_init_lan_hmc(hw(), 64, 64, 0, 0), QUILLO_STATUS_OK);
    // Transmit objects of 2^8 = 256 bytes push the receive base to 64 * 256 = 16384, twice where
    // 128-byte objects would put it.
    EXPECT_EQ(Hmc().hmc_obj[QUILLO_HMC_LAN_RX].base, 16384u);
    EXPECT_EQ(Hmc().hmc_obj[QUILLO_HMC_LAN_FULL].size, 16384u + 64 * 32);
    ASSERT_EQ(quillo_configure_lan_hmc(hw(), QUILLO_HMC_MODEL_DIRECT_ONLY), QUILLO_STATUS_OK);
    // 16384 / 512 = 32.
    EXPECT_EQ(Reg(QUILLO_HMC_LAN_RX_BASE), 32u);
    ExpectSameObject(lan::Object::TxContext, QUILLO_HMC_LAN_TX, 63);
    ExpectSameObject(lan::Object::RxContext, QUILLO_HMC_LAN_RX, 63);
    EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);

    Start("lan_tx_object_size_log2 = 16\nlan_queue_max = 4096");
    // 256 objects of 65536 bytes put the receive base at 0x1000000, which is 0x8000 units of 512.
    EXPECT_EQ(quillo_init_lan_hmc(hw(), 256, 1, 0, 0), QUILLO_STATUS_BAD_HMC_OBJECT_COUNT);
    EXPECT_TRUE(Said(Messages(),
                     "quillo_init_lan_hmc: quillo_init_lan_hmc: Rx context: 0x1 objects of 0x20 bytes at "
                     "0x1000000 do not fit the cache, returns error -50"));
    EXPECT_EQ(Hmc().hmc_obj, nullptr);
    // One transmit object fewer gives a base of 0xFF0000, or 0x7F80 units, which is accepted. This
    // also shows that init works again after a refusal.
    EXPECT_EQ(quillo_init_lan_hmc(hw(), 255, 1, 0, 0), QUILLO_STATUS_OK);
    EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
}

TEST_F(QuilloLanHmc, BackingByModelFallsBackToPagesOnlyWhenAllowed) {
    struct Case {
        u32 model;
        // A limit of 0x1000 refuses blocks above 4 KB, so the direct block of 10240 bytes fails
        // while single pages still succeed.
        u64 fail_size_over; // 0: no fault
        quillo_status_code status;
        // Read only for the cases that succeed; the others leave the loop body before it is
        // compared.
        bool direct;
    } const cases[] = {
        {QUILLO_HMC_MODEL_DIRECT_PREFERRED, 0, QUILLO_STATUS_OK, true},
        {QUILLO_HMC_MODEL_DIRECT_PREFERRED, 0x1000, QUILLO_STATUS_OK, false},
        {QUILLO_HMC_MODEL_DIRECT_ONLY, 0x1000, QUILLO_STATUS_NO_MEMORY, true},
        {QUILLO_HMC_MODEL_PAGED_ONLY, 0, QUILLO_STATUS_OK, false},
        {3, 0, QUILLO_STATUS_BAD_SD_TYPE, true},
    };
    for (const Case& c : cases) {
        Start();
        const size_t blocks = Dma().leakCount();
        // The fault is already active during sizing, which is expected to succeed all the same;
        // only the backing runs into it.
        Dma().config().failSizeOver = c.fail_size_over;
        ASSERT_EQ(quillo_init_lan_hmc(hw(), 64, 64, 0, 0), QUILLO_STATUS_OK);
        (void)Messages();
        EXPECT_EQ(quillo_configure_lan_hmc(hw(), c.model), c.status) << c.model;
        if (c.status != QUILLO_STATUS_OK) {
            // Nothing backed, nothing told, nothing programmed.
            EXPECT_TRUE(Lan().sds().empty()) << c.model;
            EXPECT_EQ(Dma().leakCount(), blocks) << c.model;
            // The count register still reads zero, so a failed configure must not have announced
            // any objects to the hardware.
            EXPECT_EQ(Reg(QUILLO_HMC_LAN_TX_COUNT), 0u) << c.model;
            if (c.status == QUILLO_STATUS_BAD_SD_TYPE) {
                EXPECT_TRUE(Said(Messages(),
                                 "quillo_configure_lan_hmc: quillo_configure_lan_hmc: Unknown SD type: -47"));
            }
            // A cache that was sized but never backed can still be shut down.
            EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
            continue;
        }
        ASSERT_EQ(Lan().sds().size(), 1u) << c.model;
        EXPECT_EQ(Lan().sds().begin()->second.direct, c.direct) << c.model;
        if (!c.direct) {
            // The PD table page and the area's three pages; the rest of the table reads "not present".
            EXPECT_EQ(Dma().leakCount(), blocks + 4) << c.model;
            // The slot also holds the page address, so the valid bit is masked out. Page 2 is the
            // last one needed, because 10240 bytes take 2.5 pages.
            EXPECT_EQ(PdSlot(2) & QUILLO_HMC_PD_VALID, QUILLO_HMC_PD_VALID);
            EXPECT_EQ(PdSlot(3), 0u);
            EXPECT_EQ(PdSlot(511), 0u);
        }
        // The indices reach all three pages: transmit 0 is in page 0, transmit 33 at byte 4224 is
        // in page 1, and the receive contexts start with page 2.
        for (u32 i : {0u, 33u, 63u}) {
            ExpectSameObject(lan::Object::TxContext, QUILLO_HMC_LAN_TX, i);
            ExpectSameObject(lan::Object::RxContext, QUILLO_HMC_LAN_RX, i);
        }
        EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
        EXPECT_EQ(Dma().leakCount(), blocks) << c.model;
    }
}

TEST_F(QuilloLanHmc, ObjectLookupRefusesWhatItCannotAddress) {
    Start();
    u8* va = nullptr;
    // Before any init there is no object table, which is reported as a bad pointer and not as a
    // bad index.
    EXPECT_EQ(quillo_hmc_get_object_va(hw(), &va, QUILLO_HMC_LAN_TX, 0), QUILLO_STATUS_BAD_POINTER);
    EXPECT_TRUE(
        Said(Messages(), "quillo_hmc_get_object_va: quillo_hmc_get_object_va: bad hmc_info->hmc_obj ptr"));
    ASSERT_EQ(quillo_init_lan_hmc(hw(), 64, 64, 0, 0), QUILLO_STATUS_OK);
    // Sized but not backed: no address to give.
    EXPECT_EQ(quillo_hmc_get_object_va(hw(), &va, QUILLO_HMC_LAN_TX, 0), QUILLO_STATUS_BAD_SD_INDEX);
    ASSERT_EQ(quillo_configure_lan_hmc(hw(), QUILLO_HMC_MODEL_PAGED_ONLY), QUILLO_STATUS_OK);
    (void)Messages();
    struct Case {
        // Lets one case pass no place for the result, while the others pass `va`.
        u8** out;
        u32 type, index;
        // Index 64 is one past the last object of either LAN kind. The FCoE kind has no objects,
        // so even index 0 is out of range, and QUILLO_HMC_LAN_MAX is not an object type at all.
        quillo_status_code status;
        const char* message;
    } const cases[] = {
        {nullptr, QUILLO_HMC_LAN_TX, 0, QUILLO_STATUS_BAD_POINTER, "bad object_base ptr"},
        {&va, QUILLO_HMC_LAN_TX, 64, QUILLO_STATUS_BAD_HMC_OBJECT_INDEX, "returns error -49"},
        {&va, QUILLO_HMC_LAN_RX, 64, QUILLO_STATUS_BAD_HMC_OBJECT_INDEX, "returns error -49"},
        {&va, QUILLO_HMC_FCOE_CTX, 0, QUILLO_STATUS_BAD_HMC_OBJECT_INDEX, "returns error -49"},
        {&va, QUILLO_HMC_LAN_MAX, 0, QUILLO_STATUS_BAD_PARAMETER, "returns error -5"},
    };
    for (const Case& c : cases) {
        // Reset for each case, so the null check at the end shows that a refused lookup stores no
        // address.
        va = nullptr;
        EXPECT_EQ(quillo_hmc_get_object_va(hw(), c.out, c.type, c.index), c.status)
            << c.type << "/" << c.index;
        EXPECT_TRUE(
            Said(Messages(), std::string("quillo_hmc_get_object_va: quillo_hmc_get_object_va: ") + c.message))
            << c.message;
        EXPECT_EQ(va, nullptr);
    }
    // The tables are still intact, so the signature alone makes the lookup refuse. It is put back
    // below so that shutdown sees a valid record.
    Hmc().signature = 0;
    EXPECT_EQ(quillo_hmc_get_object_va(hw(), &va, QUILLO_HMC_LAN_TX, 0), QUILLO_STATUS_BAD_POINTER);
    EXPECT_TRUE(Said(Messages(), "quillo_hmc_get_object_va: bad hmc_info->signature"));
    Hmc().signature = QUILLO_HMC_INFO_SIGNATURE;
    EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
}

// Without its hardware record no entry point has registers to write or memory to give: each refuses, and
// the cache (its references, SDs and pages) stays as it was.
TEST_F(QuilloLanHmc, EveryEntryPointRefusesAMissingRecord) {
    Start();
    ASSERT_EQ(quillo_init_lan_hmc(hw(), 64, 64, 0, 0), QUILLO_STATUS_OK);
    ASSERT_EQ(quillo_configure_lan_hmc(hw(), QUILLO_HMC_MODEL_PAGED_ONLY), QUILLO_STATUS_OK);
    // Refers into the live table, so it may be used only until the shutdown at the end of the
    // test.
    const quillo_hmc_sd_entry& sd = Hmc().sd_table.sd_entry[0];
    // Counters and the slot are noted before the calls, because a refusal that came after part of
    // the work would show up as a changed value.
    const u32 pdRefs = sd.u.pd_table.pd_entry[0].bp.ref_cnt;
    const u32 pdsInUse = sd.u.pd_table.ref_cnt;
    const u32 sdsInUse = Hmc().sd_table.use_cnt;
    const u64 slot = PdSlot(0);
    quillo_hmc_create_obj_info create{};
    // The requests are otherwise valid, so the missing hardware record is the one reason left to
    // refuse them.
    create.hmc_info = &Hmc();
    create.rsrc_type = QUILLO_HMC_LAN_TX;
    create.count = 1;
    create.entry_type = QUILLO_SD_TYPE_PAGED;
    quillo_hmc_delete_obj_info del{};
    del.hmc_info = &Hmc();
    del.rsrc_type = QUILLO_HMC_LAN_TX;
    del.count = 1;
    u8* va = nullptr;
    quillo_lan_tx_queue_context tx{};
    quillo_lan_rx_queue_context rx{};
    const std::function<quillo_status_code()> calls[] = {
        [] { return quillo_init_lan_hmc(NULL, 64, 64, 0, 0); },
        [] { return quillo_configure_lan_hmc(NULL, QUILLO_HMC_MODEL_PAGED_ONLY); },
        [] { return quillo_shutdown_lan_hmc(NULL); },
        [&] { return quillo_hmc_get_object_va(NULL, &va, QUILLO_HMC_LAN_TX, 0); },
        [&] { return quillo_create_lan_hmc_object(NULL, &create); },
        [&] { return quillo_delete_lan_hmc_object(NULL, &del); },
        [&] { return quillo_add_sd_table_entry(NULL, &Hmc(), 0, QUILLO_SD_TYPE_PAGED, 0); },
        [&] { return quillo_add_pd_table_entry(NULL, &Hmc(), 0, NULL); },
        [&] { return quillo_remove_pd_bp(NULL, &Hmc(), 0); },
        [&] { return quillo_hmc_remove_paged_sd(NULL, &Hmc(), 0); },
        [&] { return quillo_hmc_remove_direct_sd(NULL, &Hmc(), 0); },
        [] { return quillo_clear_lan_tx_queue_context(NULL, 0); },
        [] { return quillo_clear_lan_rx_queue_context(NULL, 0); },
        [&] { return quillo_set_lan_tx_queue_context(NULL, 0, &tx); },
        [&] { return quillo_get_lan_rx_queue_context(NULL, 0, &rx); },
    };
    // The position in the array is the only name a call has, so it goes into the failure message.
    for (size_t i = 0; i < std::size(calls); i++) {
        EXPECT_EQ(calls[i](), QUILLO_STATUS_BAD_POINTER) << "call " << i;
    }
    EXPECT_EQ(va, nullptr);
    EXPECT_EQ(sd.u.pd_table.pd_entry[0].bp.ref_cnt, pdRefs);
    EXPECT_EQ(sd.u.pd_table.ref_cnt, pdsInUse);
    EXPECT_EQ(Hmc().sd_table.use_cnt, sdsInUse);
    EXPECT_EQ(PdSlot(0), slot);
    // With the real record the cache still shuts down normally, after all the refused calls.
    EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
}

TEST_F(QuilloLanHmc, PagesAndSegmentsGoWhenTheirLastReferenceGoes) {
    Start();
    const size_t blocks = Dma().leakCount();
    ASSERT_EQ(quillo_init_lan_hmc(hw(), 64, 64, 0, 0), QUILLO_STATUS_OK);

    // Paged: the first two transmit pages get a second reference from the transmit contexts.
    ASSERT_EQ(quillo_configure_lan_hmc(hw(), QUILLO_HMC_MODEL_PAGED_ONLY), QUILLO_STATUS_OK);
    // 64 contexts of 128 bytes are 8192 bytes, which is exactly pages 0 and 1.
    ASSERT_EQ(Create(QUILLO_HMC_LAN_TX, 0, 64, QUILLO_SD_TYPE_PAGED), QUILLO_STATUS_OK);
    const quillo_hmc_pd_entry* pds = Hmc().sd_table.sd_entry[0].u.pd_table.pd_entry;
    // One reference comes from configuring the whole area, the other from the create above.
    EXPECT_EQ(pds[0].bp.ref_cnt, 2u);
    EXPECT_EQ(pds[1].bp.ref_cnt, 2u);
    EXPECT_EQ(pds[2].bp.ref_cnt, 1u);
    // Noted now, to prove later that the shared page kept its address as well as its valid bit.
    const u64 page0 = pds[0].bp.addr.pa;
    auto& invalidations = Model().pe().pdInvalidations();
    // The log may already hold entries, so later checks count from here.
    const size_t invalidated = invalidations.size();
    // The whole area counts as a single object, so deleting index 0 takes one reference from each
    // of its three pages.
    ASSERT_EQ(Delete(QUILLO_HMC_LAN_FULL, 0, 1), QUILLO_STATUS_OK);
    // Page 2 (receive contexts) went: its PD cleared and invalidated; the shared pages and the SD stay.
    EXPECT_EQ(PdSlot(2), 0u);
    EXPECT_EQ(PdSlot(0), page0 | QUILLO_HMC_PD_VALID);
    ASSERT_EQ(invalidations.size(), invalidated + 1);
    // The segment number sits in the low bits and the page index starts at bit 16: for page 2 the
    // word is 0 | 0x20000.
    EXPECT_EQ(invalidations.back().second, (2u >> 9) | (2u << 16));
    EXPECT_EQ(Lan().sds().size(), 1u);
    // Takes the last reference from pages 0 and 1. That empties the page table, so the segment
    // goes too.
    ASSERT_EQ(Delete(QUILLO_HMC_LAN_TX, 0, 64), QUILLO_STATUS_OK);
    EXPECT_TRUE(Lan().sds().empty());
    // Clearing a paged segment writes 0x800, while the direct one further down writes 0x802, so
    // the clear has to carry the segment's type.
    EXPECT_EQ(Lan().sdWrites().back().data, 0x800u);
    // One invalidation for page 2 and then one each for pages 0 and 1.
    EXPECT_EQ(invalidations.size(), invalidated + 3);
    EXPECT_EQ(Hmc().sd_table.use_cnt, 0u);
    // Deleting again finds nothing left and tells the hardware nothing.
    const size_t writes = Lan().sdWrites().size();
    EXPECT_EQ(Delete(QUILLO_HMC_LAN_FULL, 0, 1), QUILLO_STATUS_OK);
    EXPECT_EQ(Lan().sdWrites().size(), writes);

    // Direct: one reference per create.
    ASSERT_EQ(quillo_configure_lan_hmc(hw(), QUILLO_HMC_MODEL_DIRECT_ONLY), QUILLO_STATUS_OK);
    // A single 32-byte context still takes a reference on the whole segment, because a direct
    // segment is counted as one unit.
    ASSERT_EQ(Create(QUILLO_HMC_LAN_RX, 3, 1, QUILLO_SD_TYPE_DIRECT), QUILLO_STATUS_OK);
    EXPECT_EQ(Hmc().sd_table.sd_entry[0].u.bp.ref_cnt, 2u);
    ASSERT_EQ(Delete(QUILLO_HMC_LAN_FULL, 0, 1), QUILLO_STATUS_OK);
    // The area is gone, but the one receive context keeps the segment in place until its own
    // delete.
    EXPECT_EQ(Lan().sds().size(), 1u);
    ASSERT_EQ(Delete(QUILLO_HMC_LAN_RX, 3, 1), QUILLO_STATUS_OK);
    EXPECT_TRUE(Lan().sds().empty());
    EXPECT_EQ(Lan().sdWrites().back().data, 0x802u);
    EXPECT_EQ(Delete(QUILLO_HMC_LAN_FULL, 0, 1), QUILLO_STATUS_OK);
    EXPECT_EQ(Delete(QUILLO_HMC_LAN_RX, 3, 1), QUILLO_STATUS_OK);

    // Nothing is backed any more, and shutdown still has to succeed.
    EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
    EXPECT_EQ(Dma().leakCount(), blocks);
}

TEST_F(QuilloLanHmc, ACallersPageIsDescribedButNeverFreed) {
    Start();
    ASSERT_EQ(quillo_init_lan_hmc(hw(), 64, 64, 0, 0), QUILLO_STATUS_OK);
    ASSERT_EQ(quillo_configure_lan_hmc(hw(), QUILLO_HMC_MODEL_PAGED_ONLY), QUILLO_STATUS_OK);
    quillo_dma_mem mine{};
    ASSERT_EQ(quillo_allocate_dma_mem(hw(), &mine, QUILLO_MEM_HMC_PAGE, 4096, 4096), QUILLO_STATUS_OK);
    // Page 3 is the first slot the 10240-byte area leaves free, so no page of the cache is
    // displaced.
    ASSERT_EQ(quillo_add_pd_table_entry(hw(), &Hmc(), 3, &mine), QUILLO_STATUS_OK);
    // The page is aligned to 4096, so the low bits of its address are zero and can carry the valid
    // flag.
    EXPECT_EQ(PdSlot(3), mine.pa | QUILLO_HMC_PD_VALID);
    ASSERT_EQ(quillo_remove_pd_bp(hw(), &Hmc(), 3), QUILLO_STATUS_OK);
    EXPECT_EQ(PdSlot(3), 0u);
    // (3 >> 9) | (3 << 16) = 0x30000: segment 0, page 3.
    EXPECT_EQ(Model().pe().pdInvalidations().back().second, (3u >> 9) | (3u << 16));
    EXPECT_NE(Dma().find(mine.pa), nullptr) << "the caller's page stays the caller's";
    // The library gave up its reference above, so the test that allocated the page must free it.
    EXPECT_EQ(quillo_free_dma_mem(hw(), &mine), QUILLO_STATUS_OK);

    // The entry routines' own checks.
    (void)Messages();
    EXPECT_EQ(quillo_add_sd_table_entry(hw(), nullptr, 0, QUILLO_SD_TYPE_PAGED, 0),
              QUILLO_STATUS_BAD_POINTER);
    // The area needs one segment, so index 1 is the first past the table.
    EXPECT_EQ(quillo_add_sd_table_entry(hw(), &Hmc(), 1, QUILLO_SD_TYPE_PAGED, 0),
              QUILLO_STATUS_BAD_SD_INDEX);
    // Page 512 belongs to segment 512 / 512 = 1, which the table does not have.
    EXPECT_EQ(quillo_add_pd_table_entry(hw(), &Hmc(), 512, nullptr), QUILLO_STATUS_BAD_PD_INDEX);
    EXPECT_EQ(quillo_remove_pd_bp(hw(), &Hmc(), 512), QUILLO_STATUS_BAD_PD_INDEX);
    // Page 4 lies inside segment 0, so this refusal comes from the slot being unused and not from
    // the range.
    EXPECT_EQ(quillo_remove_pd_bp(hw(), &Hmc(), 4), QUILLO_STATUS_BAD_PD_INDEX) << "a page never added";
    // Kept in a variable because one batch of messages is searched four times.
    const std::vector<std::string> said = Messages();
    for (const char* m : {"quillo_add_sd_table_entry: quillo_add_sd_table_entry: bad sd_entry",
                          "quillo_add_sd_table_entry: quillo_add_sd_table_entry: bad sd_index",
                          "quillo_add_pd_table_entry: quillo_add_pd_table_entry: bad pd_index",
                          "quillo_remove_pd_bp: quillo_remove_pd_bp: bad idx"}) {
        EXPECT_TRUE(Said(said, m)) << m;
    }
    EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
    ASSERT_EQ(quillo_init_lan_hmc(hw(), 64, 64, 0, 0), QUILLO_STATUS_OK);
    ASSERT_EQ(quillo_configure_lan_hmc(hw(), QUILLO_HMC_MODEL_DIRECT_ONLY), QUILLO_STATUS_OK);
    // On a direct segment there is no page entry to remove, so removing is an error, whereas
    // adding one below counts as success.
    EXPECT_EQ(quillo_remove_pd_bp(hw(), &Hmc(), 0), QUILLO_STATUS_BAD_SD_TYPE);
    EXPECT_TRUE(Said(Messages(), "quillo_remove_pd_bp: quillo_remove_pd_bp: wrong sd_entry type"));
    EXPECT_EQ(quillo_add_pd_table_entry(hw(), &Hmc(), 0, nullptr), QUILLO_STATUS_OK)
        << "not paged: nothing to do";
    EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
}

TEST_F(QuilloLanHmc, RangeAndRecordChecksOfCreateAndDelete) {
    Start();
    quillo_hmc_create_obj_info create{};
    quillo_hmc_delete_obj_info del{};
    EXPECT_EQ(quillo_create_lan_hmc_object(hw(), nullptr), QUILLO_STATUS_BAD_POINTER);
    // The request exists but is all zero, so it is its null `hmc_info` that is refused.
    EXPECT_EQ(quillo_create_lan_hmc_object(hw(), &create), QUILLO_STATUS_BAD_POINTER);
    EXPECT_EQ(quillo_delete_lan_hmc_object(hw(), nullptr), QUILLO_STATUS_BAD_POINTER);
    EXPECT_EQ(quillo_delete_lan_hmc_object(hw(), &del), QUILLO_STATUS_BAD_POINTER);
    const std::vector<std::string> said = Messages();
    for (const char* m : {"quillo_create_lan_hmc_object: quillo_create_lan_hmc_object: bad info ptr",
                          "quillo_create_lan_hmc_object: quillo_create_lan_hmc_object: bad hmc_info ptr",
                          "quillo_delete_lan_hmc_object: quillo_delete_hmc_object: bad info ptr",
                          "quillo_delete_lan_hmc_object: quillo_delete_hmc_object: bad info->hmc_info ptr"}) {
        EXPECT_TRUE(Said(said, m)) << m;
    }
    ASSERT_EQ(quillo_init_lan_hmc(hw(), 64, 64, 0, 0), QUILLO_STATUS_OK);
    ASSERT_EQ(quillo_configure_lan_hmc(hw(), QUILLO_HMC_MODEL_DIRECT_ONLY), QUILLO_STATUS_OK);
    struct Case {
        // The rows probe the range rules: start 64 is past the last object, 60 + 5 = 65 runs one
        // over, and 0xFFFFFFFF objects of 128 bytes would not fit a 32-bit size. The last row has
        // a valid range and an unknown entry type.
        u32 type, start, count, entry_type;
        quillo_status_code status;
    } const cases[] = {
        {QUILLO_HMC_LAN_TX, 64, 1, QUILLO_SD_TYPE_DIRECT, QUILLO_STATUS_BAD_HMC_OBJECT_INDEX},
        {QUILLO_HMC_LAN_TX, 60, 5, QUILLO_SD_TYPE_DIRECT, QUILLO_STATUS_BAD_HMC_OBJECT_COUNT},
        {QUILLO_HMC_LAN_TX, 0, 0xFFFFFFFFu, QUILLO_SD_TYPE_DIRECT, QUILLO_STATUS_BAD_HMC_OBJECT_COUNT},
        {QUILLO_HMC_LAN_TX, 0, 1, 3, QUILLO_STATUS_BAD_SD_TYPE},
    };
    // Refused calls must leave the count alone, since an extra or lost reference would upset when
    // the segment is released.
    const u32 refs = Hmc().sd_table.sd_entry[0].u.bp.ref_cnt;
    for (const Case& c : cases) {
        EXPECT_EQ(Create(c.type, c.start, c.count, c.entry_type), c.status) << c.start << "+" << c.count;
        // The unknown-type row is skipped because a delete has no type to refuse: its range is
        // valid, so it would really drop a reference.
        if (c.entry_type == QUILLO_SD_TYPE_DIRECT) {
            EXPECT_EQ(Delete(c.type, c.start, c.count), c.status) << c.start << "+" << c.count;
        }
    }
    EXPECT_EQ(Hmc().sd_table.sd_entry[0].u.bp.ref_cnt, refs);
    EXPECT_TRUE(
        Said(Messages(), "quillo_create_lan_hmc_object: quillo_create_lan_hmc_object: returns error -50"));
    // An area larger than its SD table (sized again while backed) cannot be created past the table.
    Hmc().hmc_obj[QUILLO_HMC_LAN_FULL].size = 3 * QUILLO_HMC_SD_SIZE;
    // Three segments are claimed but the table holds one, so both calls must stop at the table's
    // end and not walk past it.
    EXPECT_EQ(Create(QUILLO_HMC_LAN_FULL, 0, 1, QUILLO_SD_TYPE_DIRECT), QUILLO_STATUS_BAD_SD_INDEX);
    EXPECT_EQ(Delete(QUILLO_HMC_LAN_FULL, 0, 1), QUILLO_STATUS_BAD_SD_INDEX);
    // Back to the true 64 * 128 + 64 * 32, so that shutdown works on the area that really exists.
    Hmc().hmc_obj[QUILLO_HMC_LAN_FULL].size = 10240;
    EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
}

TEST_F(QuilloLanHmc, AFailedCreateTakesBackAllItAdded) {
    // Two segments; the allocation that fails is in the second, after the first was told to the hardware.
    struct Case {
        u32 model;
        u64 max_block;
        // Number of allocations that still succeed. The area has 2621440 / 4096 = 640 pages, so in
        // the paged case the 521 successes end inside the second segment, whose eighth page fails.
        u32 allocations_before_failure; // after the sizing
    } const cases[] = {
        {QUILLO_HMC_MODEL_DIRECT_ONLY, 0x400000, 1},
        // The PD table page and the 512 pages of the first segment, the second's table page and 7 pages.
        {QUILLO_HMC_MODEL_PAGED_ONLY, 0x20000, 1 + 512 + 1 + 7},
        // The direct attempt fails at the second segment and the paged one at once.
        {QUILLO_HMC_MODEL_DIRECT_PREFERRED, 0x400000, 1},
    };
    for (const Case& c : cases) {
        Start("lan_queue_max = 16384");
        const size_t blocks = Dma().leakCount();
        Dma().config().maxBlock = c.max_block;
        ASSERT_EQ(quillo_init_lan_hmc(hw(), 16384, 16384, 0, 0), QUILLO_STATUS_OK);
        // Armed after the sizing and counted from the allocations made so far, so the fault falls
        // inside configure.
        Dma().config().failAfter = (std::int64_t)(Dma().allocationCount() + c.allocations_before_failure);
        EXPECT_EQ(quillo_configure_lan_hmc(hw(), c.model), QUILLO_STATUS_NO_MEMORY) << c.model;
        Dma().config().failAfter = -1;
        EXPECT_TRUE(Lan().sds().empty()) << c.model;
        // The second segment failed before it was announced, so the log holds two writes, both for
        // segment 0.
        ASSERT_EQ(Lan().sdWrites().size(), 2u) << "the first segment was told, then cleared";
        EXPECT_EQ(Lan().sdWrites().front().index, 0u);
        EXPECT_EQ(Lan().sdWrites().back().index, 0u);
        EXPECT_EQ(Hmc().sd_table.use_cnt, 0u);
        // The baseline was taken before init and the sizing is still in force here, so this also
        // shows that sizing holds no DMA blocks.
        EXPECT_EQ(Dma().leakCount(), blocks) << c.model;
        EXPECT_EQ(Reg(QUILLO_HMC_LAN_RX_COUNT), 0u);

        // A later configure without faults works from a clean table.
        Dma().config().maxBlock = 0x400000;
        // Runs on the earlier sizing without another init, so a failed configure must leave the
        // layout usable.
        ASSERT_EQ(quillo_configure_lan_hmc(hw(), c.model), QUILLO_STATUS_OK);
        EXPECT_EQ(Lan().sds().size(), 2u);
        // The last transmit context ends exactly at the first segment's 2 MB boundary, and the
        // last receive context lies in the second.
        ExpectSameObject(lan::Object::TxContext, QUILLO_HMC_LAN_TX, 16383);
        ExpectSameObject(lan::Object::RxContext, QUILLO_HMC_LAN_RX, 16383);
        EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK);
        EXPECT_EQ(Dma().leakCount(), blocks);
    }
}

TEST_F(QuilloLanHmc, ShutdownGivesBackObjectsCreatedOnTopOfTheArea) {
    for (u32 model : {QUILLO_HMC_MODEL_DIRECT_ONLY, QUILLO_HMC_MODEL_PAGED_ONLY}) {
        Start();
        const size_t blocks = Dma().leakCount();
        ASSERT_EQ(quillo_init_lan_hmc(hw(), 64, 64, 0, 0), QUILLO_STATUS_OK);
        ASSERT_EQ(quillo_configure_lan_hmc(hw(), model), QUILLO_STATUS_OK);
        // The extra objects are created with the same entry type as the backing under them.
        const u32 type = model == QUILLO_HMC_MODEL_PAGED_ONLY ? QUILLO_SD_TYPE_PAGED : QUILLO_SD_TYPE_DIRECT;
        // With the receive create below, each page ends up with two references when paged, and the
        // single segment with three when direct. No `Delete` follows, so shutdown alone has to
        // release them, however many there are.
        ASSERT_EQ(Create(QUILLO_HMC_LAN_TX, 0, 64, type), QUILLO_STATUS_OK);
        ASSERT_EQ(Create(QUILLO_HMC_LAN_RX, 0, 64, type), QUILLO_STATUS_OK);
        EXPECT_EQ(quillo_shutdown_lan_hmc(hw()), QUILLO_STATUS_OK) << model;
        EXPECT_TRUE(Lan().sds().empty()) << model;
        EXPECT_EQ(Dma().leakCount(), blocks) << model;
    }
}

} // namespace
} // namespace quillotest
