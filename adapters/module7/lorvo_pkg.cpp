// Module 7's packet-pipeline package operations. The package code of the shared layer checks, downloads and
// keeps the package; these operations hold the tools queue around it and turn its results into library
// codes.
#include "lorvo_pkg.h"

#include <cstring>

#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorvo_i.h"
#include "lorvo_toolsq.h"
#include "shared/lorvo_bringup.h"
#include "shared/lorvo_cmd.h"
#include "shared/lorvo_flex_pipe.h"

namespace {

// Each entry point passes its work to UnderToolsQueue, which holds the tools queue while the work
// runs on the shared hardware structure. The work leaves its outcome in variables of the entry
// point, which looks at the claim's status first and only then prints that outcome and turns it
// into a library code. A read-back overwrites the caller's package in place, so the self test
// writes the package, reads the device's contents into a second copy and compares the two. Nothing
// is kept here between calls; the active package's version and name are taken from the hardware
// structure.
constexpr HWA_DEBUG_MASK kPackageMask = HWA_DEBUG_SHARED_CODE;

void PrintResult(const char* function, const char* text) {
    HwaMaskedDebugPrint(kPackageMask, "%s: %s\n", function, text);
}

// Runs `work` on the shared code's structure while the tools queue is held; the claim's failure, or 0.
template <class Work> HWA_STATUS UnderToolsQueue(HWA_ADAPTER_HANDLE handle, Work work) {
    // The claim is a local object, so it covers the work and ends on return. When the claim fails
    // the work never runs and the caller's result variables keep their initial success values, so
    // callers must test the returned status before they read those variables.
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HwaLorvoToolsQueueClaim tools(handle);
    if (tools.Status() == HWA_SUCCESS) {
        work(&iface->Hw);
    }
    return tools.Status();
}

// The first section's type sits right after the buffer header; the metadata bit in it marks where
// the configuration buffers end.
bool IsMetadataBuffer(const u8* buf) {
    return (lorvo_buf_get32(buf + LORVO_PKG_BUF_HDR_BYTES) & LORVO_PKG_METADATA_SECTION) != 0;
}

// The device's section contents written into the caller's package buffer by buffer, up to the first
// metadata buffer, under the global configuration lock for reading.
HWA_STATUS UploadBuffers(lorvo_hw* hw, u8* buffer, u32 size, lorvo_status* last) {
    *last = lorvo_verify_pkg(buffer, size);
    if (*last != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(kPackageMask, "%s: failed to verify pkg (err: %d)\n",
                            "_HwaLorvoReadOvexPackageSelected", *last);
        return HWA_OVEX_PACKAGE_BAD;
    }
    u8* seg = lorvo_find_seg_in_pkg(hw, LORVO_SEG_TYPE_LORVO, buffer);
    if (seg == NULL) {
        *last = LORVO_ERR_CFG;
        return HWA_OVEX_PACKAGE_BAD;
    }
    u8* table = lorvo_get_pkg_buf_table(seg);
    const u32 count = lorvo_buf_get32(table);
    u8* first = table + LORVO_SEG_TABLE_COUNT_BYTES;
    // Nothing of a package without configuration buffers is on the device.
    if (count == 0 || IsMetadataBuffer(first)) {
        *last = LORVO_ERR_CFG;
        return HWA_OVEX_PACKAGE_BAD;
    }
    // LORVO_ERR_AQ_NO_WORK also lets the upload go on; other failures stop it before a section is
    // read. Past this point each exit must reach the release below, so the loop leaves by break
    // and not by return.
    const lorvo_status lock = lorvo_acquire_global_cfg_lock(hw, LORVO_RES_READ);
    if (lock != LORVO_SUCCESS && lock != LORVO_ERR_AQ_NO_WORK) {
        *last = lock;
        return HWA_GLOBAL_CONFIG_LOCK_FAILED;
    }
    HWA_STATUS result = HWA_SUCCESS;
    for (u32 i = 0; i < count; i++) {
        // The index is widened before the multiplication, so a large count cannot wrap the offset
        // at 32 bits.
        u8* buf = first + static_cast<u64>(i) * LORVO_PKG_BUF_BYTES;
        const u32 type = lorvo_buf_get32(buf + LORVO_PKG_BUF_HDR_BYTES);
        *last = lorvo_aq_upload_section(hw, buf, lorvo_buf_get16(buf + 2), NULL);
        HwaMaskedDebugPrint(kPackageMask, "%s: Buffer %d, Section Type: %x %s\n",
                            "_HwaLorvoReadOvexPackageSelected", static_cast<int>(i), type,
                            _HwaLorvoGetStatusString(*last));
        if (*last != LORVO_SUCCESS) {
            result = HWA_OVEX_PACKAGE_READ_FAILED;
            break;
        }
        // The look-ahead needs a next buffer inside the table. One whose leading 16-bit word is 0
        // is not taken for metadata, whatever its type field holds.
        if (i + 1 < count) {
            const u8* next = buf + LORVO_PKG_BUF_BYTES;
            if (lorvo_buf_get16(next) != 0 && IsMetadataBuffer(next)) {
                break;
            }
        }
    }
    lorvo_release_global_cfg_lock(hw);
    return result;
}

// The version and name a package file holds: the metadata segment's, else the lorvo segment header's. Only
// the segment table and the headers are read: the contents of a package need not be whole to name it.
HWA_STATUS InfoFromFile(lorvo_hw* hw, u8* buffer, u32 size, void* info) {
    auto* record = static_cast<HWA_LORVO_PACKAGE_INFO*>(info);
    if (record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Cleared before the layout check, so a rejected package leaves an all-zero record and not an
    // old version and name.
    std::memset(record, 0, sizeof(*record));
    const lorvo_status layout = lorvo_check_pkg_segments(buffer, size);
    if (layout != LORVO_SUCCESS) {
        // A configuration error means a malformed package; other failures are put down to the
        // arguments.
        return layout == LORVO_ERR_CFG ? HWA_OVEX_PACKAGE_BAD : HWA_PARAMETER_INVALID;
    }
    const u8* meta = lorvo_find_seg_in_pkg(hw, LORVO_SEG_TYPE_METADATA, buffer);
    if (meta != NULL) {
        std::memcpy(record->Version, meta + LORVO_META_PKG_VER_AT, LORVO_PKG_VER_BYTES);
        std::memcpy(record->Name, meta + LORVO_META_PKG_NAME_AT, LORVO_PKG_NAME_BYTES);
        return HWA_SUCCESS;
    }
    const u8* seg = lorvo_find_seg_in_pkg(hw, LORVO_SEG_TYPE_LORVO, buffer);
    if (seg == NULL) {
        return HWA_OVEX_PACKAGE_BAD;
    }
    std::memcpy(record->Version, seg + LORVO_SEG_VER_AT, LORVO_PKG_VER_BYTES);
    std::memcpy(record->Name, seg + LORVO_SEG_NAME_AT, LORVO_PKG_NAME_BYTES);
    // The stored name may fill its field without a terminator, so the print uses a copy one byte
    // longer.
    char name[LORVO_PKG_NAME_BYTES + 1] = {};
    std::memcpy(name, record->Name, LORVO_PKG_NAME_BYTES);
    HwaMaskedDebugPrint(kPackageMask, "Lorvo Pkg: %d.%d.%d.%d, %s\n", record->Version[0], record->Version[1],
                        record->Version[2], record->Version[3], name);
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaLorvoWriteOvexPackage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size) {
    lorvo_status status = LORVO_SUCCESS;
    const HWA_STATUS held =
        UnderToolsQueue(handle, [&](lorvo_hw* hw) { status = lorvo_copy_and_init_pkg(hw, buffer, size); });
    if (held != HWA_SUCCESS) {
        return held;
    }
    PrintResult(__func__, _HwaLorvoGetStatusString(status));
    return _HwaLorvoMapPackageWriteStatus(status);
}

HWA_STATUS _HwaLorvoReadOvexPackageSelected(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size) {
    lorvo_status last = LORVO_SUCCESS;
    HWA_STATUS result = HWA_SUCCESS;
    const HWA_STATUS held =
        UnderToolsQueue(handle, [&](lorvo_hw* hw) { result = UploadBuffers(hw, buffer, size, &last); });
    if (held != HWA_SUCCESS) {
        return held;
    }
    PrintResult(__func__, _HwaLorvoGetStatusString(last));
    return result;
}

HWA_STATUS _HwaLorvoGetOvexPackageInfo(HWA_ADAPTER_HANDLE handle, void* info) {
    if (info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    auto* record = static_cast<HWA_LORVO_PACKAGE_INFO*>(info);
    lorvo_status status = LORVO_SUCCESS;
    // The record is written only after the shared code has refreshed its package information. On
    // failure the caller's record keeps what it held, unlike the variant for a package file, which
    // clears it first.
    const HWA_STATUS held = UnderToolsQueue(handle, [&](lorvo_hw* hw) {
        status = lorvo_init_pkg_info(hw, NULL);
        if (status == LORVO_SUCCESS) {
            std::memcpy(record->Version, hw->active_pkg_ver, LORVO_PKG_VER_BYTES);
            std::memcpy(record->Name, hw->active_pkg_name, LORVO_PKG_NAME_BYTES);
        }
    });
    if (held != HWA_SUCCESS) {
        return held;
    }
    PrintResult(__func__, _HwaLorvoGetStatusString(status));
    return status == LORVO_SUCCESS ? HWA_SUCCESS : HWA_DEVICE_INFORMATION_UNAVAILABLE;
}

HWA_STATUS _HwaLorvoGetOvexPackageInfoFromBuffer(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size,
                                                 void* info) {
    HWA_STATUS result = HWA_SUCCESS;
    const HWA_STATUS held =
        UnderToolsQueue(handle, [&](lorvo_hw* hw) { result = InfoFromFile(hw, buffer, size, info); });
    if (held != HWA_SUCCESS) {
        return held;
    }
    PrintResult(__func__, HwaGetStatusText(result));
    return result;
}

HWA_STATUS _HwaLorvoTestOvexPackage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size) {
    if (buffer == NULL || size == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // The read-back needs a whole package to find the buffer table and then overwrites its
    // sections, so it works on this copy while buffer stays the reference.
    u8* copy = static_cast<u8*>(HwaAllocateMemory(size, __FILE__, __LINE__));
    if (copy == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memcpy(copy, buffer, size);
    HWA_STATUS result = _HwaLorvoWriteOvexPackage(handle, buffer, size);
    if (result != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPackageMask, "%s: failed to write pkg - err: %x\n", __func__, result);
    } else {
        result = _HwaLorvoReadOvexPackageSelected(handle, copy, size);
        if (result != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kPackageMask, "%s: failed to read pkg - err: %x\n", __func__, result);
        }
    }
    // A mismatch changes result and so ends the loop: only the first differing byte is reported.
    // After a failed write or read the loop does not run.
    for (u32 i = 0; result == HWA_SUCCESS && i < size; i++) {
        if (copy[i] != buffer[i]) {
            HwaMaskedDebugPrint(kPackageMask, "%s: failed on %d byte\n", __func__, static_cast<int>(i));
            result = HWA_OVEX_PACKAGE_READ_FAILED;
        }
    }
    HwaFreeMemory(copy, __FILE__, __LINE__);
    PrintResult(__func__, HwaGetStatusText(result));
    return result;
}

HWA_PARTIAL_TABLE_BEGIN
const HWA_ADAPTER_FUNCTIONS _HwaLorvoPackageOperations = {
    .WriteOvexPackage = _HwaLorvoWriteOvexPackage,
    .ReadOvexPackageSelected = _HwaLorvoReadOvexPackageSelected,
    .GetOvexPackageInfo = _HwaLorvoGetOvexPackageInfo,
    .GetOvexPackageInfoFromBuffer = _HwaLorvoGetOvexPackageInfoFromBuffer,
    .TestOvexPackage = _HwaLorvoTestOvexPackage,
};
HWA_PARTIAL_TABLE_END
