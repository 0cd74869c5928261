/*
 * Models the register side of a pluggable module as two 256-byte pages that an I2C bus reads and
 * writes through a byte pointer. The load step clears both pages and writes the few bytes that
 * tell one module kind from another. A bus transfer first passes select, which picks the page and
 * decides whether the next written byte is a pointer; the byte reads and writes that follow use
 * that choice. The direct accessors reach the same pages without touching the pointers, so they
 * can be used between transfers.
 */
#include "sfp_module.h"

namespace hwasim::common {

namespace {

// SFP+ identification bytes (the SFF-8472 layout).
constexpr std::uint8_t kSfpIdentifier = 0x03;
constexpr unsigned kSfpId = 0;
constexpr unsigned kSfp10gCodes = 3; // bit 4 SR, bit 5 LR, bit 7 ER
constexpr unsigned kSfp1gCodes = 6;  // bit 0 SX, bit 1 LX, bit 3 1000BASE-T
constexpr unsigned kSfpCable = 8;    // bit 2 passive, bit 3 active
constexpr unsigned kSfpOui = 37;
constexpr unsigned kSfpCableCompliance = 60; // bit 2 limiting
// QSFP+ bytes (the SFF-8436 layout).
constexpr std::uint8_t kQsfpIdentifier = 0x0D;
constexpr unsigned kQsfpConnector = 130;
constexpr unsigned kQsfpCodes = 131; // bit 0 active cable, bit 3 passive, bit 4 SR, bit 5 LR
constexpr unsigned kQsfpCableLength = 146;
constexpr unsigned kQsfpTechnology = 147;
constexpr unsigned kQsfpOui = 165;

// The order must follow the names in kKinds, because load receives an index into that list. The
// QSFP kinds must also stay last, since load tells the two forms apart with one comparison against
// QsfpPassive.
enum Kind : unsigned {
    None,
    SfpSr,
    SfpLr,
    SfpEr,
    SfpPassive,
    SfpActive,
    Sfp1gT,
    Sfp1gSx,
    Sfp1gLx,
    SfpDualSr,
    SfpDualLr,
    QsfpPassive,
    QsfpActive,
    QsfpSr,
    QsfpLr,
};

} // namespace

// Both pages and both pointers start from zero, so nothing of a previous module survives; the
// refusing flag is kept. An OUI of 0x00112233 is stored as 0x11, 0x22, 0x33.
void SfpModule::load(unsigned kind, std::uint32_t oui) {
    id_.fill(0);
    diag_.fill(0);
    pointer_[0] = pointer_[1] = 0;
    pointerNext_ = false;
    if (kind == None) {
        form_ = Form::None;
        return;
    }
    const bool qsfp = kind >= QsfpPassive;
    form_ = qsfp ? Form::Qsfp : Form::Sfp;
    const unsigned ouiAt = qsfp ? kQsfpOui : kSfpOui;
    id_[ouiAt] = std::uint8_t(oui >> 16);
    id_[ouiAt + 1] = std::uint8_t(oui >> 8);
    id_[ouiAt + 2] = std::uint8_t(oui);
    if (qsfp) {
        id_[kSfpId] = kQsfpIdentifier;
        switch (kind) {
        case QsfpPassive:
            id_[kQsfpCodes] = 0x08;
            id_[kQsfpConnector] = 0x23;
            id_[kQsfpCableLength] = 3;
            break;
        case QsfpActive:
            id_[kQsfpCodes] = 0x01;
            id_[kQsfpConnector] = 0x23;
            id_[kQsfpCableLength] = 5;
            break;
        case QsfpSr:
            id_[kQsfpCodes] = 0x10;
            id_[kQsfpConnector] = 0x07;
            id_[kQsfpTechnology] = 0x00;
            break;
        default: // QsfpLr
            id_[kQsfpCodes] = 0x20;
            id_[kQsfpConnector] = 0x07;
            break;
        }
        return;
    }
    id_[kSfpId] = kSfpIdentifier;
    switch (kind) {
    case SfpSr:
        id_[kSfp10gCodes] = 0x10;
        break;
    case SfpLr:
        id_[kSfp10gCodes] = 0x20;
        break;
    case SfpEr:
        id_[kSfp10gCodes] = 0x80;
        break;
    case SfpPassive:
        id_[kSfpCable] = 0x04;
        break;
    case SfpActive:
        id_[kSfpCable] = 0x08;
        id_[kSfpCableCompliance] = 0x04;
        break;
    case Sfp1gT:
        id_[kSfp1gCodes] = 0x08;
        break;
    case Sfp1gSx:
        id_[kSfp1gCodes] = 0x01;
        break;
    case Sfp1gLx:
        id_[kSfp1gCodes] = 0x02;
        break;
    case SfpDualSr:
        id_[kSfp10gCodes] = 0x10;
        id_[kSfp1gCodes] = 0x01;
        break;
    default: // SfpDualLr
        id_[kSfp10gCodes] = 0x20;
        id_[kSfp1gCodes] = 0x02;
        break;
    }
}

// Bit 0 of the address is the transfer direction, so 0xA2 and 0xA3 reach the same page. A QSFP+
// module has no second device, and the null result makes select refuse it.
std::array<std::uint8_t, 256>* SfpModule::pageOf(std::uint8_t address) {
    const std::uint8_t device = address & 0xFE;
    if (device == kIdPage)
        return &id_;
    if (device == kDiagPage && form_ == Form::Sfp)
        return &diag_;
    return nullptr;
}

std::uint8_t SfpModule::byte(std::uint8_t page, std::uint8_t offset) const {
    return page == kDiagPage ? diag_[offset] : id_[offset];
}

void SfpModule::setByte(std::uint8_t page, std::uint8_t offset, std::uint8_t value) {
    (page == kDiagPage ? diag_ : id_)[offset] = value;
}

// A write address arms the pointer byte; a read address leaves the page's pointer alone, so
// writing an offset and then selecting for read continues from that offset. A refused select
// changes no state.
bool SfpModule::select(std::uint8_t address) {
    if (form_ == Form::None || refusing_ || pageOf(address) == nullptr)
        return false;
    selected_ = (address & 0xFE) == kDiagPage ? 1 : 0;
    pointerNext_ = (address & 1) == 0;
    return true;
}

// The pointer is eight bits wide, so the increment after offset 255 wraps to 0 within the page.
bool SfpModule::writeByte(std::uint8_t value) {
    if (pointerNext_) {
        pointer_[selected_] = value;
        pointerNext_ = false;
        return true;
    }
    (selected_ == 1 ? diag_ : id_)[pointer_[selected_]++] = value;
    return true;
}

std::uint8_t SfpModule::readByte() {
    return (selected_ == 1 ? diag_ : id_)[pointer_[selected_]++];
}

} // namespace hwasim::common
