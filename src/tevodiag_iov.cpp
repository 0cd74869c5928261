// The SR-IOV test (see the header).
#include "tevodiag_iov.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"

namespace {

// Runs a staged check of virtual functions from the physical function's node: link in loopback,
// enable the VFs, open a node for each, then test them alone, against the PF and against each
// other. _TevoGenericTestIov drives the stages and one status value gates them, so a failure skips
// the later checks but not the clean-up. The VF nodes live in its local array, which IovTestEachVf
// fills and the mailbox and transfer steps then read. Order matters: the VFs must be enabled
// before their nodes are looked up, and the nodes are released before the VFs are disabled.
const char* IovStatusText(HWA_STATUS status) {
    const char* text = TevoGetStatusText(status, NULL);
    // The result goes to %s in the debug prints, where a NULL pointer would be undefined
    // behaviour.
    return text != NULL ? text : "";
}

// Runs the API's transmit/receive test on each VF node in turn. A failing VF ends the round; a missing one
// is reported and the round goes on.
HWA_STATUS IovTestEachVf(TEVO_ADAPTER_LIST list, TEVO_ADAPTER_NODE* (&vfs)[TEVO_IOV_VF_COUNT],
                         TEVO_STOP_FLAG stop) {
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 i = 0; i < TEVO_IOV_VF_COUNT; i++) {
        // The node is stored in the caller's array before it is tested, so the caller can release
        // it even when its test fails.
        vfs[i] = TevoGetNthAdapter(list, static_cast<s32>(i));
        if (vfs[i] == NULL) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, " _TevoGenericTestIov: VF[%X] not found.\n", i);
            status = _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
            continue;
        }
        status = TevoTestIovTransmitAndReceive(vfs[i], stop);
        if (status != HWA_SUCCESS) {
            // Entries after the failing VF are not written here; they keep the NULL the caller put
            // in, which its release loop relies on.
            break;
        }
    }
    return status;
}

// Polls VF 1 for the frame sent; 0 once a frame holding all of it came, else 0xC86B7014.
HWA_STATUS IovAwaitFrame(HWA_ADAPTER_HANDLE vf1, const u8* sent, u32 sentLength, u8* received) {
    // The delay comes before each receive, so a full run of 500 polls takes at least about half a
    // second.
    for (u32 poll = 0; poll < TEVO_IOV_RECEIVE_POLLS; poll++) {
        HwaDelayMilliseconds(1);
        // The length is passed by address and read back as the received size, so it starts again
        // from the full buffer size on each poll. The buffer itself is not cleared between polls;
        // the length check below keeps leftover bytes of an earlier frame from completing a short
        // one.
        u32 length = TEVO_IOV_FRAME_BYTES;
        if (HwaReceiveData(vf1, received, &length, NULL) != HWA_SUCCESS) {
            continue;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " _TevoTestIovTwoVfTxRx:Packet received\n");
        // A shorter frame is not the frame sent, however well its first bytes match.
        if (length >= sentLength && std::memcmp(received, sent, sentLength) == 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                " _TevoTestIovTwoVfTxRx:Packet validated correctly.\n");
            return HWA_SUCCESS;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            " _TevoTestIovTwoVfTxRx:Packet failed validation. Will see if another packet "
                            "exists.\n");
    }
    return _TevoMakeStatus(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
}

} // namespace

HWA_STATUS _TevoGenericTestIov(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "Entering _TevoGenericTestIov and enabling virtual functions\n");

    HWA_STATUS status = HWA_SUCCESS;
    u32 supported = HwaGetNumOfSupportedVfs(handle);
    // Capped at the number the test uses, so a PF with 64 VFs goes on with 2, while one with 1
    // falls into the refusal below before the adapter is reset.
    if (supported > TEVO_IOV_VF_COUNT) {
        supported = TEVO_IOV_VF_COUNT;
    }
    if (supported < TEVO_IOV_VF_COUNT) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, " _TevoGenericTestIov: Error no supported VF's.\n");
        status = _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
    } else {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, " _TevoGenericTestIov: Enabling %d VFs for testing.\n",
                            static_cast<int>(TEVO_IOV_VF_COUNT));
        (void)HwaResetAdapter(handle);
        // Without link settings the node's DefaultLoopbackMode is used; a node where that is 0
        // ends the test here with the "not implemented" status.
        status = _TevoSetupLoopbackMode(node, NULL);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                " _TevoGenericTestIov: Could not setup loopback mode code 0x%08x - %s\n",
                                status, IovStatusText(status));
        } else if (!TevoWaitForLink(node, stop, 0)) {
            // The link wait answers yes or no, not with a status, so the code to return is chosen
            // here.
            status = HWA_ADAPTER_NO_LINK;
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                " _TevoGenericTestIov: Could establish link error code 0x%08x - %s\n", status,
                                IovStatusText(status));
        } else if ((status = HwaEnableVirtualDevices(handle, TEVO_IOV_VF_COUNT, TRUE)) != HWA_SUCCESS) {
            // The enable call's status was assigned inside the condition. A refusal ends here
            // without the disable call, which belongs to the branch where enabling succeeded.
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                " _TevoGenericTestIov: Could not enable VFs error code 0x%08x - %s\n", status,
                                IovStatusText(status));
        } else {
            // From here on the VFs are enabled: whatever happens, their nodes are released and they are
            // disabled again.
            TEVO_ADAPTER_LIST list = TevoInitializeVfAdapterList(node, TEVO_IOV_VF_COUNT);
            // NULL marks a node that was not opened. The release loop depends on it when the list
            // is missing or the round stopped early.
            TEVO_ADAPTER_NODE* vfs[TEVO_IOV_VF_COUNT] = {NULL, NULL};
            if (list == NULL) {
                // The PF took the enable and supports the VFs, yet none can be found: a failure of the
                // device, not a test it cannot run, so the per-VF round (whose missing VFs would answer
                // "not supported") is not run over an empty list.
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    " _TevoGenericTestIov: VF adapter list not found.\n");
                status = _TevoMakeStatus(TEVO_STATUS_ADAPTER_LIST_NOT_GENERATED);
            } else {
                status = IovTestEachVf(list, vfs, stop);
            }
            // The mailbox and transfer steps need nodes from the round above, so they run after a
            // success alone; the first failure is the status returned.
            if (status == HWA_SUCCESS) {
                status = _TevoTestIovMailbox(node, vfs[0], stop);
            }
            if (status == HWA_SUCCESS) {
                status = _TevoTestIovTwoVfTxRx(vfs[0], vfs[1], stop);
            }
            // Runs after success and failure alike. The results of the clean-up calls are dropped
            // so that they cannot replace the test's own status.
            for (u32 i = 0; i < TEVO_IOV_VF_COUNT; i++) {
                if (vfs[i] != NULL) {
                    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                        " _TevoGenericTestIov: Releasing virtual adapter %d\n",
                                        static_cast<int>(i));
                    (void)TevoReleaseAdapter(vfs[i]);
                }
            }
            (void)TevoFreeAdapterList(&list);
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                " _TevoGenericTestIov: Disabling virtual functions in config space\n");
            (void)HwaEnableVirtualDevices(handle, TEVO_IOV_VF_COUNT, FALSE);
        }
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "_TevoGenericTestIov: returning code 0x%08x - %s\n", status,
                        IovStatusText(status));
    return status;
}

HWA_STATUS _TevoTestIovMailbox(TEVO_ADAPTER_NODE* node, TEVO_ADAPTER_NODE* vfNode, TEVO_STOP_FLAG stop) {
    // The handler gets neither the VF node nor the stop flag, yet both must be present: a NULL
    // flag is answered as an invalid parameter before the handler is looked up.
    if (node == NULL || vfNode == NULL || stop == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (node->FunctionTable.TestIovMailbox == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return node->FunctionTable.TestIovMailbox(node);
}

HWA_STATUS _TevoTestIovTwoVfTxRx(TEVO_ADAPTER_NODE* vf0, TEVO_ADAPTER_NODE* vf1, TEVO_STOP_FLAG stop) {
    (void)stop;
    if (vf0 == NULL || vf1 == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8* frame = static_cast<u8*>(HwaAllocateMemory(TEVO_IOV_FRAME_BYTES, __FILE__, __LINE__));
    u8* received = static_cast<u8*>(HwaAllocateMemory(TEVO_IOV_FRAME_BYTES, __FILE__, __LINE__));
    // Both allocations are tried before either is checked, so one may have succeeded and has to be
    // freed here.
    if (frame == NULL || received == NULL) {
        if (frame != NULL) {
            HwaFreeMemory(frame, __FILE__, __LINE__);
        }
        if (received != NULL) {
            HwaFreeMemory(received, __FILE__, __LINE__);
        }
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(frame, 0, TEVO_IOV_FRAME_BYTES);

    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "\nEntering _TevoTestIovTwoVfTxRx to test switch packet buffer\n");
    (void)HwaResetAdapter(vf0->AdapterHandle);
    (void)HwaResetAdapter(vf1->AdapterHandle);
    // The builder's returned length, not the buffer size, is what gets transmitted and later
    // compared. VF 1's own address is the destination, and traffic is one way: the transmit unit
    // is switched on for VF 0 and the receive unit for VF 1.
    const u16 length = TevoBuildFormattedPacket(vf0, vf1->MacAddress, TEVO_IOV_FRAME_PACKET_TYPE,
                                                TEVO_IOV_FRAME_PATTERN, TEVO_IOV_FRAME_BYTES, NULL, 0, frame);
    (void)HwaSetTransmitUnit(vf0->AdapterHandle, TRUE);
    (void)HwaSetReceiveUnit(vf1->AdapterHandle, TRUE);

    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        " _TevoTestIovTwoVfTxRx: Transmitting packet from VF1 to VF2\n");
    HWA_STATUS status =
        HwaTransmitDataAndConfirm(vf0->AdapterHandle, frame, length, TEVO_IOV_TRANSMIT_TIMEOUT_MS, NULL);
    // Cleared before the first poll so that the comparison starts from known contents.
    std::memset(received, 0, TEVO_IOV_FRAME_BYTES);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            " _TevoTestIovTwoVfTxRx:Transmit failed code 0x%08x - %s\n", status,
                            IovStatusText(status));
    } else {
        // The frame buffer doubles as the reference for the comparison, so it must stay unchanged
        // and allocated until polling ends.
        status = IovAwaitFrame(vf1->AdapterHandle, frame, length, received);
    }

    (void)HwaStopAdapter(vf0->AdapterHandle);
    (void)HwaStopAdapter(vf1->AdapterHandle);
    // A failed transmit and both polling outcomes meet here, so the buffers have a single release
    // point once both VFs have been told to stop.
    HwaFreeMemory(frame, __FILE__, __LINE__);
    HwaFreeMemory(received, __FILE__, __LINE__);
    return status;
}
