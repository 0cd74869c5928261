// The RSS, five-tuple and Streamsort steering tests (see the header).
#include "tevodiag_rss.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_feature.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

// Rows 0-4 are the published verification flows (TCP over IPv4); the rest are numbered flows: TCP over
// IPv4, IPv4, TCP over IPv6 and IPv6. Each hash is the Toeplitz hash under HwaDefaultRssKey of the
// addresses and, for the TCP rows, the ports, as _TevoBuildRssPacket puts them into the frame.
const u32 TevoRssFlowTable[TEVO_RSS_FLOW_COUNT][TEVO_RSS_FLOW_WORDS] = {
    {0x00000000, 0x00000000, 0x00000000, 0x420995BB, 0x00000000, 0x00000000, 0x00000000, 0xA18E6450, 0x06E60ABD, 0x19D908AF, 0x00000001}, // 0
    {0x00000000, 0x00000000, 0x00000000, 0xC75C6F02, 0x00000000, 0x00000000, 0x00000000, 0x41458C53, 0x12833796, 0xC626B0EA, 0x00000001}, // 1
    {0x00000000, 0x00000000, 0x00000000, 0x1813C65F, 0x00000000, 0x00000000, 0x00000000, 0x0C16CFB8, 0x94883262, 0x5C2B394A, 0x00000001}, // 2
    {0x00000000, 0x00000000, 0x00000000, 0x261BCD1E, 0x00000000, 0x00000000, 0x00000000, 0xD18EA306, 0x08A9BC64, 0xAFC7327F, 0x00000001}, // 3
    {0x00000000, 0x00000000, 0x00000000, 0x9927A3BF, 0x00000000, 0x00000000, 0x00000000, 0xCABC7F02, 0x0517ACDB, 0x10E828A2, 0x00000001}, // 4
    {0x00000000, 0x00000000, 0x00000000, 0x0000000F, 0x00000000, 0x00000000, 0x00000000, 0x00000019, 0x001B000F, 0x6990C1C4, 0x00000001}, // 5
    {0x00000000, 0x00000000, 0x00000000, 0x00000010, 0x00000000, 0x00000000, 0x00000000, 0x0000001A, 0x001A0010, 0x20887734, 0x00000001}, // 6
    {0x00000000, 0x00000000, 0x00000000, 0x00000011, 0x00000000, 0x00000000, 0x00000000, 0x0000001B, 0x00190011, 0x7131E72E, 0x00000001}, // 7
    {0x00000000, 0x00000000, 0x00000000, 0x00000012, 0x00000000, 0x00000000, 0x00000000, 0x0000001C, 0x00180012, 0xE80C2A68, 0x00000001}, // 8
    {0x00000000, 0x00000000, 0x00000000, 0x00000013, 0x00000000, 0x00000000, 0x00000000, 0x0000001D, 0x00170013, 0xC5FBF37F, 0x00000001}, // 9
    {0x00000000, 0x00000000, 0x00000000, 0x00000014, 0x00000000, 0x00000000, 0x00000000, 0x0000001E, 0x00160014, 0xB4E61332, 0x00000001}, // 10
    {0x00000000, 0x00000000, 0x00000000, 0x00000015, 0x00000000, 0x00000000, 0x00000000, 0x0000001F, 0x00150015, 0xE55F8328, 0x00000001}, // 11
    {0x00000000, 0x00000000, 0x00000000, 0x00000016, 0x00000000, 0x00000000, 0x00000000, 0x00000020, 0x00140016, 0x437A9980, 0x00000001}, // 12
    {0x00000000, 0x00000000, 0x00000000, 0x00000017, 0x00000000, 0x00000000, 0x00000000, 0x00000021, 0x00130017, 0xBAB7786C, 0x00000001}, // 13
    {0x00000000, 0x00000000, 0x00000000, 0x00000018, 0x00000000, 0x00000000, 0x00000000, 0x00000022, 0x00120018, 0x1BACFCF7, 0x00000001}, // 14
    {0x00000000, 0x00000000, 0x00000000, 0x00000019, 0x00000000, 0x00000000, 0x00000000, 0x00000023, 0x00110019, 0x4A156CED, 0x00000001}, // 15
    {0x00000000, 0x00000000, 0x00000000, 0x0000001A, 0x00000000, 0x00000000, 0x00000000, 0x00000024, 0x0010001A, 0xD328A1AB, 0x00000001}, // 16
    {0x00000000, 0x00000000, 0x00000000, 0x0000001B, 0x00000000, 0x00000000, 0x00000000, 0x00000025, 0x000F001B, 0x14C264C1, 0x00000001}, // 17
    {0x00000000, 0x00000000, 0x00000000, 0x0000001C, 0x00000000, 0x00000000, 0x00000000, 0x00000026, 0x000E001C, 0x65DF848C, 0x00000001}, // 18
    {0x00000000, 0x00000000, 0x00000000, 0x0000001D, 0x00000000, 0x00000000, 0x00000000, 0x00000027, 0x000D001D, 0x34661496, 0x00000001}, // 19
    {0x00000000, 0x00000000, 0x00000000, 0x0000001E, 0x00000000, 0x00000000, 0x00000000, 0x00000028, 0x000C001E, 0x894DAB83, 0x00000001}, // 20
    {0x00000000, 0x00000000, 0x00000000, 0x0000001F, 0x00000000, 0x00000000, 0x00000000, 0x00000029, 0x000B001F, 0x70804A6F, 0x00000001}, // 21
    {0x00000000, 0x00000000, 0x00000000, 0x00000020, 0x00000000, 0x00000000, 0x00000000, 0x0000002A, 0x000A0020, 0xCD9965AA, 0x00000001}, // 22
    {0x00000000, 0x00000000, 0x00000000, 0x0000000A, 0x00000000, 0x00000000, 0x00000000, 0x00000014, 0x0020000A, 0x7124AED2, 0x00000002}, // 23
    {0x00000000, 0x00000000, 0x00000000, 0x0000000B, 0x00000000, 0x00000000, 0x00000000, 0x00000015, 0x001F000B, 0x433ABB2D, 0x00000002}, // 24
    {0x00000000, 0x00000000, 0x00000000, 0x0000000C, 0x00000000, 0x00000000, 0x00000000, 0x00000016, 0x001E000C, 0x2C80C5F5, 0x00000002}, // 25
    {0x00000000, 0x00000000, 0x00000000, 0x0000000D, 0x00000000, 0x00000000, 0x00000000, 0x00000017, 0x001D000D, 0x1E9ED00A, 0x00000002}, // 26
    {0x00000000, 0x00000000, 0x00000000, 0x0000000E, 0x00000000, 0x00000000, 0x00000000, 0x00000018, 0x001C000E, 0x59B559FE, 0x00000002}, // 27
    {0x00000000, 0x00000000, 0x00000000, 0x0000000F, 0x00000000, 0x00000000, 0x00000000, 0x00000019, 0x001B000F, 0x6BAB4C01, 0x00000002}, // 28
    {0x00000000, 0x00000000, 0x00000000, 0x00000010, 0x00000000, 0x00000000, 0x00000000, 0x0000001A, 0x001A0010, 0x776E5A43, 0x00000002}, // 29
    {0x00000000, 0x00000000, 0x00000000, 0x00000011, 0x00000000, 0x00000000, 0x00000000, 0x0000001B, 0x00190011, 0x45704FBC, 0x00000002}, // 30
    {0x00000000, 0x00000000, 0x00000000, 0x00000012, 0x00000000, 0x00000000, 0x00000000, 0x0000001C, 0x00180012, 0x264DB41B, 0x00000002}, // 31
    {0x00000000, 0x00000000, 0x00000000, 0x00000013, 0x00000000, 0x00000000, 0x00000000, 0x0000001D, 0x00170013, 0x1453A1E4, 0x00000002}, // 32
    {0x00000000, 0x00000000, 0x00000000, 0x00000014, 0x00000000, 0x00000000, 0x00000000, 0x0000001E, 0x00160014, 0x7BE9DF3C, 0x00000002}, // 33
    {0x00000000, 0x00000000, 0x00000000, 0x00000015, 0x00000000, 0x00000000, 0x00000000, 0x0000001F, 0x00150015, 0x49F7CAC3, 0x00000002}, // 34
    {0x00000000, 0x00000000, 0x00000000, 0x00000016, 0x00000000, 0x00000000, 0x00000000, 0x00000020, 0x00140016, 0x15D2E68A, 0x00000002}, // 35
    {0x00000000, 0x00000000, 0x00000000, 0x00000017, 0x00000000, 0x00000000, 0x00000000, 0x00000021, 0x00130017, 0x27CCF375, 0x00000002}, // 36
    {0x00000000, 0x00000000, 0x00000000, 0x00000018, 0x00000000, 0x00000000, 0x00000000, 0x00000022, 0x00120018, 0xEA233D41, 0x00000002}, // 37
    {0x00000000, 0x00000000, 0x00000000, 0x00000019, 0x00000000, 0x00000000, 0x00000000, 0x00000023, 0x00110019, 0xD83D28BE, 0x00000002}, // 38
    {0x00000000, 0x00000000, 0x00000000, 0x0000001A, 0x00000000, 0x00000000, 0x00000000, 0x00000024, 0x0010001A, 0xBB00D319, 0x00000002}, // 39
    {0x00000000, 0x00000000, 0x00000000, 0x0000001B, 0x00000000, 0x00000000, 0x00000000, 0x00000025, 0x000F001B, 0x891EC6E6, 0x00000002}, // 40
    {0x00000000, 0x00000000, 0x00000000, 0x0000001C, 0x00000000, 0x00000000, 0x00000000, 0x00000026, 0x000E001C, 0xE6A4B83E, 0x00000002}, // 41
    {0x00000000, 0x00000000, 0x00000000, 0x0000001D, 0x00000000, 0x00000000, 0x00000000, 0x00000027, 0x000D001D, 0xD4BAADC1, 0x00000002}, // 42
    {0x00000000, 0x00000000, 0x00000000, 0x0000001E, 0x00000000, 0x00000000, 0x00000000, 0x00000028, 0x000C001E, 0x93912435, 0x00000002}, // 43
    {0x00000000, 0x00000000, 0x00000000, 0x0000001F, 0x00000000, 0x00000000, 0x00000000, 0x00000029, 0x000B001F, 0xA18F31CA, 0x00000002}, // 44
    {0x00000000, 0x00000000, 0x00000000, 0x00000020, 0x00000000, 0x00000000, 0x00000000, 0x0000002A, 0x000A0020, 0xD5DF4BB3, 0x00000002}, // 45
    {0x00000000, 0x0000000A, 0x0000000A, 0x0000000A, 0x00000000, 0x00000000, 0x00000000, 0x00000014, 0x0020000A, 0xE2C103FF, 0x00000003}, // 46
    {0x00000000, 0x0000000B, 0x0000000B, 0x0000000B, 0x00000000, 0x00000000, 0x00000000, 0x00000015, 0x001F000B, 0xDDB09024, 0x00000003}, // 47
    {0x00000000, 0x0000000C, 0x0000000C, 0x0000000C, 0x00000000, 0x00000000, 0x00000000, 0x00000016, 0x001E000C, 0x286A1F85, 0x00000003}, // 48
    {0x00000000, 0x0000000D, 0x0000000D, 0x0000000D, 0x00000000, 0x00000000, 0x00000000, 0x00000017, 0x001D000D, 0xE82B1C76, 0x00000003}, // 49
    {0x00000000, 0x0000000E, 0x0000000E, 0x0000000E, 0x00000000, 0x00000000, 0x00000000, 0x00000018, 0x001C000E, 0xAEFE55AF, 0x00000003}, // 50
    {0x00000000, 0x0000000F, 0x0000000F, 0x0000000F, 0x00000000, 0x00000000, 0x00000000, 0x00000019, 0x001B000F, 0x196AD663, 0x00000003}, // 51
    {0x00000000, 0x00000010, 0x00000010, 0x00000010, 0x00000000, 0x00000000, 0x00000000, 0x0000001A, 0x001A0010, 0xD51CBC6D, 0x00000003}, // 52
    {0x00000000, 0x00000011, 0x00000011, 0x00000011, 0x00000000, 0x00000000, 0x00000000, 0x0000001B, 0x00190011, 0x155DBF9E, 0x00000003}, // 53
    {0x00000000, 0x00000012, 0x00000012, 0x00000012, 0x00000000, 0x00000000, 0x00000000, 0x0000001C, 0x00180012, 0x5CA830E3, 0x00000003}, // 54
    {0x00000000, 0x00000013, 0x00000013, 0x00000013, 0x00000000, 0x00000000, 0x00000000, 0x0000001D, 0x00170013, 0x50D67330, 0x00000003}, // 55
    {0x00000000, 0x00000014, 0x00000014, 0x00000014, 0x00000000, 0x00000000, 0x00000000, 0x0000001E, 0x00160014, 0xA50CFC91, 0x00000003}, // 56
    {0x00000000, 0x00000015, 0x00000015, 0x00000015, 0x00000000, 0x00000000, 0x00000000, 0x0000001F, 0x00150015, 0x654DFF62, 0x00000003}, // 57
    {0x00000000, 0x00000016, 0x00000016, 0x00000016, 0x00000000, 0x00000000, 0x00000000, 0x00000020, 0x00140016, 0x67C0E440, 0x00000003}, // 58
    {0x00000000, 0x00000017, 0x00000017, 0x00000017, 0x00000000, 0x00000000, 0x00000000, 0x00000021, 0x00130017, 0xD054678C, 0x00000003}, // 59
    {0x00000000, 0x00000018, 0x00000018, 0x00000018, 0x00000000, 0x00000000, 0x00000000, 0x00000022, 0x00120018, 0xF4B9AEE7, 0x00000003}, // 60
    {0x00000000, 0x00000019, 0x00000019, 0x00000019, 0x00000000, 0x00000000, 0x00000000, 0x00000023, 0x00110019, 0x34F8AD14, 0x00000003}, // 61
    {0x00000000, 0x0000001A, 0x0000001A, 0x0000001A, 0x00000000, 0x00000000, 0x00000000, 0x00000024, 0x0010001A, 0x7D0D2269, 0x00000003}, // 62
    {0x00000000, 0x0000001B, 0x0000001B, 0x0000001B, 0x00000000, 0x00000000, 0x00000000, 0x00000025, 0x000F001B, 0xAC8601B5, 0x00000003}, // 63
    {0x00000000, 0x0000001C, 0x0000001C, 0x0000001C, 0x00000000, 0x00000000, 0x00000000, 0x00000026, 0x000E001C, 0x595C8E14, 0x00000003}, // 64
    {0x00000000, 0x0000001D, 0x0000001D, 0x0000001D, 0x00000000, 0x00000000, 0x00000000, 0x00000027, 0x000D001D, 0x991D8DE7, 0x00000003}, // 65
    {0x00000000, 0x0000001E, 0x0000001E, 0x0000001E, 0x00000000, 0x00000000, 0x00000000, 0x00000028, 0x000C001E, 0xDFC8C43E, 0x00000003}, // 66
    {0x00000000, 0x0000001F, 0x0000001F, 0x0000001F, 0x00000000, 0x00000000, 0x00000000, 0x00000029, 0x000B001F, 0x685C47F2, 0x00000003}, // 67
    {0x00000000, 0x00000020, 0x00000020, 0x00000020, 0x00000000, 0x00000000, 0x00000000, 0x0000002A, 0x000A0020, 0xD067FC4E, 0x00000003}, // 68
    {0x0000000A, 0x0000000A, 0x0000000A, 0x0000000A, 0x00000000, 0x00000000, 0x00000000, 0x00000014, 0x0020000A, 0xBA5DCCBA, 0x00000005}, // 69
    {0x0000000B, 0x0000000B, 0x0000000B, 0x0000000B, 0x00000000, 0x00000000, 0x00000000, 0x00000015, 0x001F000B, 0x3A110231, 0x00000005}, // 70
    {0x0000000C, 0x0000000C, 0x0000000C, 0x0000000C, 0x00000000, 0x00000000, 0x00000000, 0x00000016, 0x001E000C, 0x44291515, 0x00000005}, // 71
    {0x0000000D, 0x0000000D, 0x0000000D, 0x0000000D, 0x00000000, 0x00000000, 0x00000000, 0x00000017, 0x001D000D, 0xC465DB9E, 0x00000005}, // 72
    {0x0000000E, 0x0000000E, 0x0000000E, 0x0000000E, 0x00000000, 0x00000000, 0x00000000, 0x00000018, 0x001C000E, 0x156E39BC, 0x00000005}, // 73
    {0x0000000F, 0x0000000F, 0x0000000F, 0x0000000F, 0x00000000, 0x00000000, 0x00000000, 0x00000019, 0x001B000F, 0x9522F737, 0x00000005}, // 74
    {0x00000010, 0x00000010, 0x00000010, 0x00000010, 0x00000000, 0x00000000, 0x00000000, 0x0000001A, 0x001A0010, 0x9BA710DC, 0x00000005}, // 75
    {0x00000011, 0x00000011, 0x00000011, 0x00000011, 0x00000000, 0x00000000, 0x00000000, 0x0000001B, 0x00190011, 0x1BEBDE57, 0x00000005}, // 76
    {0x00000012, 0x00000012, 0x00000012, 0x00000012, 0x00000000, 0x00000000, 0x00000000, 0x0000001C, 0x00180012, 0xC5C0FAD1, 0x00000005}, // 77
    {0x00000013, 0x00000013, 0x00000013, 0x00000013, 0x00000000, 0x00000000, 0x00000000, 0x0000001D, 0x00170013, 0x458C345A, 0x00000005}, // 78
    {0x00000014, 0x00000014, 0x00000014, 0x00000014, 0x00000000, 0x00000000, 0x00000000, 0x0000001E, 0x00160014, 0x3BB4237E, 0x00000005}, // 79
    {0x00000015, 0x00000015, 0x00000015, 0x00000015, 0x00000000, 0x00000000, 0x00000000, 0x0000001F, 0x00150015, 0xBBF8EDF5, 0x00000005}, // 80
    {0x00000016, 0x00000016, 0x00000016, 0x00000016, 0x00000000, 0x00000000, 0x00000000, 0x00000020, 0x00140016, 0x2EAB5D2C, 0x00000005}, // 81
    {0x00000017, 0x00000017, 0x00000017, 0x00000017, 0x00000000, 0x00000000, 0x00000000, 0x00000021, 0x00130017, 0xAEE793A7, 0x00000005}, // 82
    {0x00000018, 0x00000018, 0x00000018, 0x00000018, 0x00000000, 0x00000000, 0x00000000, 0x00000022, 0x00120018, 0x8FF6DBF6, 0x00000005}, // 83
    {0x00000019, 0x00000019, 0x00000019, 0x00000019, 0x00000000, 0x00000000, 0x00000000, 0x00000023, 0x00110019, 0x0FBA157D, 0x00000005}, // 84
    {0x0000001A, 0x0000001A, 0x0000001A, 0x0000001A, 0x00000000, 0x00000000, 0x00000000, 0x00000024, 0x0010001A, 0xD19131FB, 0x00000005}, // 85
    {0x0000001B, 0x0000001B, 0x0000001B, 0x0000001B, 0x00000000, 0x00000000, 0x00000000, 0x00000025, 0x000F001B, 0x51DDFF70, 0x00000005}, // 86
    {0x0000001C, 0x0000001C, 0x0000001C, 0x0000001C, 0x00000000, 0x00000000, 0x00000000, 0x00000026, 0x000E001C, 0x2FE5E854, 0x00000005}, // 87
};

u32 _TevoRssSoftwareQueue(u32 hash, u32 tableSize, u32 queueCount) {
    if (queueCount == 0) {
        return 0;
    }
    const u32 mask = tableSize > 128 ? TEVO_RSS_INDEX_MASK_WIDE : TEVO_RSS_INDEX_MASK;
    // Only the low byte of the hash counts, even with a 9-bit mask.
    return ((hash & 0xFFu) & mask) % queueCount;
}

namespace {

HWA_STATUS RssMake(u32 code) {
    return _TevoMakeStatus(code);
}

// The hash the device reported with the last frame it received with an RSS type.
u32 RssDeviceHash(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return 0;
    }
    return _HwaHandleToAdapterStructure(handle)->LastRssHash;
}

// ---- receive steering shared by the filter tests -----------------------------------------------------------

// Which queue holds the receive buffers and which one the previous frame was expected on.
struct RssQueueState {
    u32 Holder;
    u32 Expected;
};

// Moves the receive resources to queue q before a frame: the previous frame's queue, when not 0, becomes
// the holder; a new queue other than 0 and the holder takes the buffers from the holder, which is turned
// off. q is made the current receive queue in any case.
void RssMoveReceiveResources(HWA_ADAPTER_HANDLE handle, TEVO_TXRX_PARAMETERS* params, RssQueueState* state,
                             u32 q) {
    if (state->Expected != 0) {
        state->Holder = state->Expected;
    }
    if (q != 0 && q != state->Holder) {
        (void)HwaAllocateReceiveResourcesPerQueue(handle, q, state->Holder);
        (void)HwaDisableRxQueue(handle, state->Holder);
    }
    state->Expected = q;
    params->RxQueueNumber = q;
    (void)HwaSetCurrentRxQueue(handle, q);
}

// Frees and turns off the queue of the last frame (the holder when that was queue 0).
void RssReleaseLastQueue(HWA_ADAPTER_HANDLE handle, const RssQueueState& state) {
    const u32 queue = state.Expected != 0 ? state.Expected : state.Holder;
    (void)HwaFreeReceiveResourcesPerQueue(handle, queue);
    (void)HwaDisableRxQueue(handle, queue);
}

// ---- RSS ----------------------------------------------------------------------------------------------

// One flow through the hardware: 0 when it arrived on the queue of its redirection entry with its type
// and hash.
HWA_STATUS RssOneFlow(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 i, u32 queues, u32 tableSize,
                      TEVO_FEATURE_BUFFERS* buffers, TEVO_STOP_FLAG stop) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 row = i % TEVO_RSS_FLOW_COUNT;
    const u32* flow = TevoRssFlowTable[row];
    const u32 hash = flow[TEVO_RSS_WORD_HASH];

    const u32 hardwareQueue = HwaGetRssRedirectionTableEntry(handle, hash);
    const u32 softwareQueue = _TevoRssSoftwareQueue(hash, tableSize, queues);
    if (hardwareQueue != softwareQueue) {
        HwaMaskedDebugPrint(TEVO_DEBUG_FEATURE_ERRORS,
                            "_TevoGenericTestRssOffload: RDTABLE did not get configured right, SW calcualated Rx "
                            "Queue %d, In Hw %d\n",
                            softwareQueue, hardwareQueue);
        return RssMake(TEVO_STATUS_HW_CONFIGURATION_FAILURE);
    }

    const u16 length = _TevoBuildRssPacket(node, params, reinterpret_cast<const u8*>(TevoRssFlowTable), row, NULL,
                                           buffers->TxBuffer);
    const HWA_STATUS sent =
        _TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), buffers->TxBuffer, length, NULL);
    if (sent != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoGenericTestRssOffload: Can't send packet no.: %d\n", i);
        return sent;
    }

    u32 rxSize = 0;
    u32 receiveStatus = 0;
    _TevoFeaturePrepareReceive(buffers->RxBuffer, &rxSize);
    HWA_STATUS status = _TevoPollForAndReceivePacket(node, params, hardwareQueue, buffers->RxBuffer, &rxSize, stop,
                                                     &receiveStatus);
    if (status == RssMake(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoGenericTestRssOffload: No packet received in RSS offload test.\n");
        // Where did it go?
        for (u32 q = 0; q < queues; q++) {
            _TevoFeaturePrepareReceive(buffers->RxBuffer, &rxSize);
            if (_TevoPollForAndReceivePacket(node, params, q, buffers->RxBuffer, &rxSize, stop, NULL) ==
                HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "_TevoGenericTestRssOffload: Packet erroneously received in queue %d in RSS "
                                    "test\n",
                                    q);
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "_TevoGenericTestRssOffload: RSS hash by the HW %x and in SW %x\n",
                                    RssDeviceHash(handle), hash);
                break;
            }
        }
        return RssMake(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
    if (status != HWA_SUCCESS) {
        // Only frames for another station came: nothing of this flow to judge.
        return status;
    }
    if (TevoFeatureRssType(receiveStatus) != flow[TEVO_RSS_WORD_TYPE]) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoGenericTestRssOffload: Hardware has the wrong RSSTYPE in RSS test\n");
        return RssMake(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
    const u32 deviceHash = RssDeviceHash(handle);
    if (deviceHash != hash) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoGenericTestRssOffload: Hardware didnot calculate the right HASH for the Packet in "
                            "RSS test\n");
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, " Packet entry %d Hardware Hash %x Expected Hash %x\n", row,
                            deviceHash, hash);
        return RssMake(TEVO_STATUS_PACKET_FAILED_VALIDATION);
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _TevoGenericTestRssOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    HWA_STATUS status = HWA_SUCCESS;
    u32 queues = 0;
    u32 tableSize = 0;

    // A device that reports no queue or no table entry has nothing to steer with: there is no queue to
    // compute and nothing to send, which must not read as a pass.
    if (HwaGetRssHwSpecs(handle, &queues, &tableSize) != HWA_SUCCESS || queues == 0 || tableSize == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "_TevoGenericTestRssOffload: Can't get parameters needed for RSS test\n");
        queues = 0;
        status = HWA_PARAMETER_INVALID;
    } else {
        if (HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoGenericTestRssOffload: Can't set Tx descriptor type\n");
        }
        if (HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoGenericTestRssOffload: Can't set Rx descriptor type\n");
        }
        status = _TevoStartAdapterForTest(node, params, linkSettings, TRUE);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoGenericTestRssOffload: Can't start adapter for test\n");
        } else {
            status = _TevoSetupLoopbackMode(node, linkSettings);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "_TevoGenericTestRssOffload: Can't set loopback mode\n");
            }
        }
    }
    if (status == HWA_SUCCESS) {
        (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
        (void)_TevoFeatureRefreshMacAddress(node);
        if (!_TevoFeatureAllocateBuffers(&buffers)) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "_TevoGenericTestRssOffload: Can't allocate memory for Tx or/and Rx buffer\n");
            status = HWA_NOT_ENOUGH_SPACE;
        }
    }
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "_TevoGenericTestRssOffload: Starting RSS test\n");
        for (u32 q = 0; q < queues; q++) {
            if (HwaSetCurrentRxQueue(handle, q) != HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    "_TevoGenericTestRssOffload: Can't set current Rx Queue no: %d\n", q);
                status = HWA_NOT_ENOUGH_SPACE;
                break;
            }
        }
    }
    if (status == HWA_SUCCESS) {
        node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
        for (u32 i = 0; i < tableSize && status == HWA_SUCCESS; i++) {
            status = RssOneFlow(node, params, i, queues, tableSize, &buffers, stop);
        }
    }

    // Only queue 0 keeps its receive resources.
    for (u32 q = 1; q < queues; q++) {
        (void)HwaDisableRxQueue(handle, q);
        (void)HwaFreeReceiveResourcesPerQueue(handle, q);
    }
    (void)HwaSetOffloadMode(handle, 0);
    _TevoFeatureFreeBuffers(&buffers);
    (void)HwaStopAdapter(handle);
    return status;
}

// ---- five-tuple filters ---------------------------------------------------------------------------------

namespace {

constexpr u32 kRssFieldMaskAnyPort = 15; // an entry with this field mask lands on its protocol's queue
constexpr u32 kRssProtocols = 3;         // TCP, UDP, SCTP

u32 RssProtocolQueue(const HWA_FIVE_TUPLE_FILTER_CONFIG& config, u32 protocol) {
    // An L4 type past SCTP is built as TCP.
    return config.QueueByProtocol[protocol < kRssProtocols ? protocol : 0];
}

// The queue frame k of the five-tuple test must land on.
u32 RssFiveTupleExpectedQueue(const HWA_FIVE_TUPLE_FILTER_CONFIG& config, u32 entry, u32 mode) {
    HWA_TUPLE_FILTER filter;
    if (mode == TEVO_FILTER_SELECT_DERIVED) {
        std::memcpy(&filter, config.DerivedFlows[entry % HWA_DERIVED_FLOW_COUNT], sizeof(filter));
        return RssProtocolQueue(config, filter.Protocol);
    }
    std::memcpy(&filter, static_cast<const u8*>(config.Table) + static_cast<u64>(entry) * sizeof(filter),
                sizeof(filter));
    return filter.MaskFlags == kRssFieldMaskAnyPort ? RssProtocolQueue(config, filter.Protocol) : filter.Queue;
}

} // namespace

HWA_STATUS _TevoGenericTestFiveTupleFilter(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                           HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 filters = HwaGetMaxFilterCount(handle, HWA_FIVE_TUPLE_FILTER_TYPE);
    params->AcceptBroadcastPackets = TRUE;
    HWA_FIVE_TUPLE_FILTER_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    RssQueueState queues = {1, 0};
    BOOLEAN queuesInUse = FALSE;
    HWA_STATUS status = HWA_SUCCESS;

    if (filters == 0) {
        // No filter to program and no frame to send: that is no pass.
        status = RssMake(TEVO_STATUS_TEST_NOT_SUPPORTED);
    } else {
        const u32 bytes = filters * static_cast<u32>(sizeof(HWA_FIVE_TUPLE_FILTER));
        config.Table = HwaAllocateMemory(bytes, __FILE__, __LINE__);
        if (config.Table == NULL) {
            status = HWA_NOT_ENOUGH_SPACE;
        } else {
            std::memset(config.Table, 0, bytes);
            status = (node->FunctionTable.SetupFiveTupleFilter != NULL)
                         ? node->FunctionTable.SetupFiveTupleFilter(node, &config)
                         : HWA_NOT_IMPLEMENTED;
        }
    }
    if (status == HWA_SUCCESS) {
        (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
        (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
        (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
        (void)_TevoSetupLoopbackMode(node, linkSettings);
        (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
        (void)_TevoFeatureRefreshMacAddress(node);
        (void)HwaSetCurrentTxQueue(handle, 0);
        if (!_TevoFeatureAllocateBuffers(&buffers)) {
            status = HWA_NOT_ENOUGH_SPACE;
        }
    }
    if (status == HWA_SUCCESS) {
        (void)HwaSetCurrentRxQueue(handle, 0);
        (void)HwaSetCurrentRxQueue(handle, 1);
        queuesInUse = TRUE;
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting 5 Tuple Filter Support in HW test\n");
        (void)HwaGetFiveTupleFilters(handle, &config);
        node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;

        for (u32 k = 0; k < 2 * filters; k++) {
            const u32 entry = k / 2;
            config.SelectionMode = k % 2;
            u32 receiveStatus = 0;
            (void)HwaSetFiveTupleFilters(handle, &config, FALSE);
            (void)_TevoBuildFiveTupleHeaders(node, params, entry);
            const u32 q = RssFiveTupleExpectedQueue(config, entry, config.SelectionMode);
            RssMoveReceiveResources(handle, params, &queues, q);

            const u16 length = _TevoBuildPacketFromHeaders(node, params, NULL, 0, buffers.TxBuffer);
            HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
            if (_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), buffers.TxBuffer, length, &flags) !=
                HWA_SUCCESS) {
                status = RssMake(TEVO_STATUS_TRANSMIT_FAILURE);
                break;
            }
            u32 rxSize = 0;
            _TevoFeaturePrepareReceive(buffers.RxBuffer, &rxSize);
            status = _TevoPollForAndReceivePacket(node, params, q, buffers.RxBuffer, &rxSize, stop, &receiveStatus);
            if (status == HWA_SUCCESS) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Packet received in queue %d\n", q);
            } else if (status == RssMake(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED)) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No packet received in 5 Tuple offload test.\n");
                break;
            }
            // Frames that arrived but were for another station do not end the test; the last frame's
            // result is what it returns.
        }
    }

    (void)HwaSetOffloadMode(handle, 0);
    params->EnableOffloads = 0;
    if (queuesInUse) {
        RssReleaseLastQueue(handle, queues);
    }
    _TevoFeatureFreeBuffers(&buffers);
    if (config.Table != NULL) {
        HwaFreeMemory(config.Table, __FILE__, __LINE__);
    }
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    (void)HwaStopAdapter(handle);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Exiting 5 tuple Offload test with status %d.\n", status);
    return status;
}

// ---- Streamsort filters ------------------------------------------------------------------------------

namespace {

constexpr u32 kRssStreamsortKindModulus = 4095;
constexpr u32 kRssStreamsortSecondBase = 257;
constexpr u16 kRssStreamsortMatchIpv4 = 0x0800;
constexpr u16 kRssStreamsortProtocolMask = 7; // TCP, UDP and SCTP

u32 RssStreamsortFilterQueue(const HWA_STREAMSORT_FILTER_CONFIG& config, u32 entry) {
    HWA_STREAMSORT_FILTER filter;
    std::memcpy(&filter, static_cast<const u8*>(config.Table) + static_cast<u64>(entry) * sizeof(filter),
                sizeof(filter));
    return filter.Queue;
}

// One phase: signature filters (the perfect-filter byte 0) or perfect filters. 0 when every frame arrived.
HWA_STATUS RssStreamsortPhase(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                              HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop, u32 phase, u32 filters,
                              HWA_STREAMSORT_FILTER_CONFIG* config, TEVO_FEATURE_BUFFERS* buffers) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_ADVANCED);
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    (void)HwaGetStreamsortFilters(handle, config);
    if (phase == 1) {
        config->PerfectFilters = 1;
        (void)HwaSetStreamsortFilters(handle, config, FALSE);
    }
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    (void)_TevoSetupLoopbackMode(node, linkSettings);
    (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
    (void)_TevoFeatureRefreshMacAddress(node);
    (void)HwaSetCurrentRxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 1);
    RssQueueState queues = {1, 0};
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting Streamsort Filter Support in HW test\n");
    node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;

    HWA_STATUS status = HWA_SUCCESS;
    u32 misses = 0;
    for (u32 k = 0; k < 2 * filters; k++) {
        const u32 entry = k / 2;
        if (k % 2 == 1) {
            // Frames of the derived flows: only perfect filters steer them.
            config->SelectionMode = TEVO_FILTER_SELECT_DERIVED;
            if (config->PerfectFilters == 0) {
                continue;
            }
        } else {
            config->SelectionMode = TEVO_FILTER_SELECT_TABLE;
        }
        u32 receiveStatus = 0;
        (void)HwaSetStreamsortFilters(handle, config, FALSE);
        (void)_TevoBuildStreamsortHeaders(node, params, entry);
        const u32 q = config->SelectionMode == TEVO_FILTER_SELECT_TABLE ? RssStreamsortFilterQueue(*config, entry)
                                                                         : config->DerivedFlowQueue;
        RssMoveReceiveResources(handle, params, &queues, q);

        const u16 length = _TevoBuildPacketFromHeaders(node, params, NULL, 0, buffers->TxBuffer);
        HWA_TRANSMIT_OPTIONS flags = TEVO_FEATURE_FLAGS;
        if (_TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(handle), buffers->TxBuffer, length, &flags) !=
            HWA_SUCCESS) {
            status = HWA_NOT_ENOUGH_SPACE;
            break;
        }
        u32 rxSize = 0;
        _TevoFeaturePrepareReceive(buffers->RxBuffer, &rxSize);
        status = _TevoPollForAndReceivePacket(node, params, q, buffers->RxBuffer, &rxSize, stop, &receiveStatus);
        if (status == RssMake(TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED)) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "No packet received in Streamsort offload test.\n");
            misses++;
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Missed count %d, Packet count %d \n", misses, k);
            status = _TevoFeatureProbeDefaultQueue(node, params, NULL, TEVO_FEATURE_DEFAULT_QUEUE_TEXT_STREAMSORT,
                                                   buffers->RxBuffer, &rxSize, stop, &receiveStatus);
            break;
        }
        if (status != HWA_SUCCESS) {
            break;
        }
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Packet received in queue %d\n", q);
    }

    (void)HwaSetOffloadMode(handle, 0);
    RssReleaseLastQueue(handle, queues);
    return status;
}

} // namespace

HWA_STATUS _TevoSetupStreamsortFilterTable(TEVO_ADAPTER_NODE* node, HWA_STREAMSORT_FILTER_CONFIG* config) {
    if (node == NULL || config == NULL || config->Table == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 filters = HwaGetMaxFilterCount(handle, HWA_STREAMSORT_FILTER_TYPE);
    u32 queues = HwaGetReceiveQueueCount(handle);
    if (queues == 0) {
        queues = 1;
    }
    config->ProtocolMask = kRssStreamsortProtocolMask;
    for (u32 i = 0; i < filters; i++) {
        HWA_STREAMSORT_FILTER filter;
        u8* slot = static_cast<u8*>(config->Table) + static_cast<u64>(i) * sizeof(filter);
        std::memcpy(&filter, slot, sizeof(filter));
        filter.Kind = static_cast<u16>((i + 1) % kRssStreamsortKindModulus);
        filter.SourceAddress[3] = i + 1;
        filter.DestinationAddress[3] = i + kRssStreamsortSecondBase;
        filter.SourcePort = static_cast<u16>(i + kRssStreamsortSecondBase);
        filter.DestinationPort = static_cast<u16>(i + 1);
        filter.EtherType = kRssStreamsortMatchIpv4;
        filter.Selector = static_cast<u8>(i % 2); // TCP for even filters, UDP for odd ones
        filter.Queue = static_cast<u8>((i + 1) % queues);
        filter.QueueFlag = 1;
        filter.Mode = 0;
        std::memcpy(slot, &filter, sizeof(filter));
    }
    config->ReinitTables = 1;
    config->DerivedFlowQueue = 0;
    return HwaSetStreamsortFilters(handle, config, TRUE);
}

HWA_STATUS _TevoGenericTestStreamsort(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                      HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u32 filters = HwaGetMaxFilterCount(handle, HWA_STREAMSORT_FILTER_TYPE);
    HWA_STREAMSORT_FILTER_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    HWA_STATUS status = HWA_SUCCESS;

    if (filters == 0) {
        // No filter to program and no frame to send: that is no pass.
        status = RssMake(TEVO_STATUS_TEST_NOT_SUPPORTED);
    } else {
        const u32 bytes = filters * static_cast<u32>(sizeof(HWA_STREAMSORT_FILTER));
        config.Table = HwaAllocateMemory(bytes, __FILE__, __LINE__);
        if (config.Table != NULL) {
            std::memset(config.Table, 0, bytes);
        }
        if (config.Table == NULL || !_TevoFeatureAllocateBuffers(&buffers)) {
            status = HWA_NOT_ENOUGH_SPACE;
        }
    }
    if (status == HWA_SUCCESS) {
        status = _TevoSetupStreamsortFilterTable(node, &config);
    }
    if (status == HWA_SUCCESS) {
        for (u32 phase = 0; phase < 2 && status == HWA_SUCCESS; phase++) {
            status = RssStreamsortPhase(node, params, linkSettings, stop, phase, filters, &config, &buffers);
        }
        (void)HwaStopAdapter(handle);
    }

    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Exiting Streamsort Offload test with status %d.\n", status);
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    _TevoFeatureFreeBuffers(&buffers);
    if (config.Table != NULL) {
        HwaFreeMemory(config.Table, __FILE__, __LINE__);
    }
    return status;
}
