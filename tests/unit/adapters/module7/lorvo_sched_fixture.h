// A 100-gigabit controller with the AdminQ up on the PF registers, one port record and the scheduler's
// layer table, for the scheduler and transmit-queue tests; the port's tree is built on request.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "hwaprim.h"
#include "lorvo_fixture.h"
#include "module7/shared/lorvo_cmd.h"
#include "module7/shared/lorvo_lan_txq.h"
#include "module7/shared/lorvo_sched.h"
#include "module7/shared/lorvo_switch.h"

namespace lorvotest {

constexpr u16 kOpSchedAdd = LORVO_AQC_OPC_ADD_SCHED_ELEMS;
constexpr u16 kOpSchedDelete = LORVO_AQC_OPC_DELETE_SCHED_ELEMS;
constexpr u16 kOpSchedMove = LORVO_AQC_OPC_MOVE_SCHED_ELEMS;
constexpr u16 kOpSchedSuspend = LORVO_AQC_OPC_SUSPEND_SCHED_ELEMS;
constexpr u16 kOpSchedResume = LORVO_AQC_OPC_RESUME_SCHED_ELEMS;
constexpr u16 kVsiHandle = 3;

class LorvoSchedTest : public LorvoTest {
  protected:
    // The adapter on the ring transport (the model's tree keys in `keys`) with the layer table; the tree
    // itself is built when `build` is set.
    void BootScheduler(const std::string& keys = "", bool build = true) {
        ShutdownQueues();
        Boot(keys, 0);
        ASSERT_EQ(Open(0), HWA_SUCCESS);
        ASSERT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF), LORVO_SUCCESS);
        // The release gives the records back, as it does those of the bring-up.
        Hw()->port_info =
            static_cast<lorvo_port_info*>(HwaAllocateMemory(sizeof(lorvo_port_info), __FILE__, __LINE__));
        ASSERT_NE(Hw()->port_info, nullptr);
        Hw()->port_info_count = 1;
        Port()->hw = Hw();
        lorvo_list_init_head(&Hw()->agg_list);
        ASSERT_EQ(lorvo_sched_init_layer_info(Hw()), LORVO_SUCCESS);
        if (build) {
            ASSERT_EQ(lorvo_sched_init_port(Port()), LORVO_SUCCESS);
        }
        Model().clearCommands();
    }
    lorvo_port_info* Port() const { return &Hw()->port_info[0]; }
    lorvo_sched_node* Root() const { return Port()->root; }
    lorvo_sched_node* Tc() const { return lorvo_sched_get_tc_node(Port(), 0); }

    // A VSI context under `handle`, as the VSI set-up registers it.
    void AddVsi(u16 handle = kVsiHandle) {
        auto* ctx = static_cast<lorvo_vsi_ctx*>(HwaAllocateMemory(sizeof(lorvo_vsi_ctx), __FILE__, __LINE__));
        ASSERT_NE(ctx, nullptr);
        ctx->vsi_num = handle;
        lorvo_save_vsi_ctx(Hw(), handle, ctx);
    }
    lorvo_vsi_ctx* Vsi(u16 handle = kVsiHandle) const { return lorvo_get_vsi_ctx(Hw(), handle); }

    // Nodes of `layer` in the subtree of `node` (itself included).
    static u32 CountAt(const lorvo_sched_node* node, u8 layer) {
        if (node == nullptr) {
            return 0;
        }
        u32 n = node->tx_sched_layer == layer ? 1 : 0;
        for (u8 i = 0; i < node->num_children; i++) {
            n += CountAt(node->children[i], layer);
        }
        return n;
    }
    // Every node of the mirror, depth first.
    static void Walk(lorvo_sched_node* node, const std::function<void(lorvo_sched_node*)>& visit) {
        if (node == nullptr) {
            return;
        }
        visit(node);
        for (u8 i = 0; i < node->num_children; i++) {
            Walk(node->children[i], visit);
        }
    }
    // The TEIDs the delete commands named, in order.
    static std::vector<u32> Deleted() {
        std::vector<u32> teids;
        for (const auto& c : Logged(kOpSchedDelete)) {
            const u16 count = lorvo_buf_get16(c.buffer.data() + 4);
            for (u16 i = 0; i < count && 8u + 4u * (i + 1u) <= c.buffer.size(); i++) {
                teids.push_back(lorvo_buf_get32(c.buffer.data() + 8 + 4 * i));
            }
        }
        return teids;
    }
    // A one-queue add group for queue `id`, its context packed as the ring set-up does.
    static lorvo_aqc_add_tx_qgrp Group(u16 id) {
        lorvo_aqc_add_tx_qgrp group{};
        group.num_txqs = 1;
        group.txqs[0].txq_id = id;
        lorvo_tlan_ctx ctx{};
        ctx.base = 0x1000;
        ctx.vmvf_type = LORVO_TLAN_CTX_VMVF_TYPE_PF;
        ctx.src_vsi = kVsiHandle;
        ctx.qnum = id;
        ctx.qlen = 512;
        ctx.bits152 = 1;
        ctx.bits164 = 1;
        EXPECT_EQ(lorvo_pack_ctx(&ctx, group.txqs[0].txq_ctx, lorvo_tlan_ctx_info), LORVO_SUCCESS);
        return group;
    }
    lorvo_status AddQueue(u16 id, u32* teid = nullptr) {
        lorvo_aqc_add_tx_qgrp group = Group(id);
        const lorvo_status status =
            lorvo_enable_lan_txq(Port(), kVsiHandle, 0, 1, &group, sizeof(group), nullptr);
        if (teid != nullptr) {
            *teid = group.txqs[0].q_teid;
        }
        return status;
    }
    // `count` new generic nodes of `layer` under `parent`, in the TC's sibling chain.
    lorvo_status Create(lorvo_sched_node* parent, u8 layer, u16 count, u32* first = nullptr) {
        u16 added = 0;
        u32 teid = 0;
        const lorvo_status status = lorvo_sched_create_nodes(Port(), Tc(), parent, layer, count, &added,
                                                             first != nullptr ? first : &teid);
        return status;
    }
};

} // namespace lorvotest
