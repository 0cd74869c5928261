// Register files of device models: each register is one row, as in a datasheet.
//
// A row says what a register is: its name, offset, reset value, the bits a write leaves alone
// (read only), the bits a written one clears (write one to clear), whether a read clears it, and
// the hooks that carry what no row can say (a value made up on read, a command engine started by
// a write, a reset value taken from a setting). The file keeps the storage, takes accesses of 1, 2,
// 4 or 8 bytes at any byte of a register, and cuts an access that spans registers into one piece
// per register, lowest address first, so each register sees each access once with the mask of the
// bytes it touches.
//
// Registers are 32 bits wide and dword aligned. Offsets wrap at the file's size (a power of two),
// as a decoder that ignores the upper address bits. An offset no row names is either plain storage
// (reads what was last written; 0 after a reset) or reads 0 and drops writes, as the file is made.
//
// Hooks are member functions of the model that owns the rows:
//
//   std::uint32_t M::onRead(RegisterAccess& a)   the value the read sees (a.value is the stored
//                                                value; the hook may change it, e.g. a bit that a
//                                                read sets); clear-on-read applies afterwards
//   void M::onWrite(RegisterAccess& a, std::uint32_t old)
//                                                after the file stored the new value (read-only
//                                                and write-one-to-clear bits applied) in a.value;
//                                                the hook may change it and act on it
//   std::uint32_t M::resetFrom(unsigned index) const
//                                                the reset value, when a setting gives it
//
// Rows are usually a function-local static table of the model, so that its hooks may be private:
//
//   std::span<const Register<Nic>> Nic::registerRows() {
//       static constexpr Register<Nic> kRows[] = {
//           {.name = "CTRL", .offset = 0x0000, .onWrite = &Nic::ctrlWritten},
//           {.name = "STATUS", .offset = 0x0008, .readOnly = ~0u, .onRead = &Nic::statusRead},
//           {.name = "ICR", .offset = 0x00C0, .writeOneToClear = ~0u, .clearOnRead = true},
//           {.name = "STATS", .offset = 0x4000, .readOnly = ~0u, .clearOnRead = true, .count = 64},
//       };
//       return kRows;
//   }
//   Nic::Nic() { regs_.add(*this, registerRows()); }
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hwasim/filled_memory.h"

namespace hwasim {

// A bit field of a register: `width` bits from bit `shift` up.
struct Field {
    unsigned shift = 0;
    unsigned width = 1;

    // The field's bits in register position.
    constexpr std::uint32_t mask() const {
        return (width >= 32 ? ~std::uint32_t{0} : ((std::uint32_t{1} << width) - 1)) << shift;
    }
    // The field's value, shifted down.
    constexpr std::uint32_t get(std::uint32_t reg) const { return (reg & mask()) >> shift; }
    // `reg` with the field replaced by `value` (bits of `value` beyond the field are dropped).
    constexpr std::uint32_t set(std::uint32_t reg, std::uint32_t value) const {
        return (reg & ~mask()) | of(value);
    }
    // `value` in the field's position.
    constexpr std::uint32_t of(std::uint32_t value) const { return (value << shift) & mask(); }
};

// A one-bit field.
constexpr Field Bit(unsigned n) {
    return Field{n, 1};
}

// What the file knows of a row, whatever model owns it.
struct RegisterInfo {
    std::string_view name = {};
    std::uint32_t offset = 0;
    std::uint32_t reset = 0;
    std::uint32_t readOnly = 0;
    std::uint32_t writeOneToClear = 0;
    bool clearOnRead = false;
    std::uint32_t count = 1;  // registers in the row (an array)
    std::uint32_t stride = 4; // bytes from one to the next
    std::uint8_t group = 0;   // reset group (see RegisterFile::reset)
};

// One access to one register, as a hook sees it.
struct RegisterAccess {
    const RegisterInfo& reg;
    unsigned index;        // element of an array row (0 for a single register)
    std::uint32_t offset;  // the register's offset in the file
    std::uint32_t mask;    // the bits of the bytes the access touches
    std::uint32_t written; // writes: the value on the bus, in register position, within `mask`
    std::uint32_t& value;  // the register's storage
};

// One row. Designated initialisers name what differs from a plain storage register.
template <class M> struct Register {
    std::string_view name = {};
    std::uint32_t offset = 0;
    std::uint32_t reset = 0;
    std::uint32_t readOnly = 0;        // bits a write leaves alone
    std::uint32_t writeOneToClear = 0; // bits a written one clears (a written zero leaves them)
    bool clearOnRead = false;          // a read (of any of its bytes) clears the register
    std::uint32_t (M::*onRead)(RegisterAccess&) = nullptr;
    void (M::*onWrite)(RegisterAccess&, std::uint32_t old) = nullptr;
    std::uint32_t (M::*resetFrom)(unsigned index) const = nullptr; // replaces `reset`
    std::uint32_t count = 1;
    std::uint32_t stride = 4;
    std::uint8_t group = 0;
};

class RegisterFile {
  public:
    // What an offset that no row names does.
    enum class Unlisted : std::uint8_t {
        Storage,   // plain storage
        ReadsZero, // reads 0, writes are dropped
    };

    // `size`: bytes of register space, a power of two from 4 up.
    explicit RegisterFile(std::uint32_t size, Unlisted unlisted = Unlisted::Storage);
    RegisterFile(const RegisterFile&) = delete;
    RegisterFile& operator=(const RegisterFile&) = delete;

    // Adds `owner`'s rows (a table of static storage duration). A row outside the file, not dword
    // aligned, or on a register another row already names is a programming error
    // (std::logic_error naming the row).
    template <class M> void add(M& owner, std::span<const Register<std::type_identity_t<M>>> rows) {
        std::vector<Row> added;
        added.reserve(rows.size());
        for (const Register<M>& r : rows)
            added.push_back(
                Row{RegisterInfo{r.name, r.offset, r.reset, r.readOnly, r.writeOneToClear, r.clearOnRead,
                                 r.count, r.stride, r.group},
                    Bound{static_cast<void*>(&owner), &r, r.onRead ? &ReadThunk<M> : nullptr,
                          r.onWrite ? &WriteThunk<M> : nullptr, r.resetFrom ? &ResetThunk<M> : nullptr}});
        addRows(std::move(added));
    }

    // An access of `width` bytes (1 to 8) at any offset. Reads return the bytes in the low bits.
    std::uint64_t read(std::uint64_t offset, unsigned width);
    void write(std::uint64_t offset, unsigned width, std::uint64_t value);

    // Puts the rows of reset group `group` back to their reset values, in the order the rows were
    // added. Group 0 also clears the storage of unlisted offsets; rows of other groups keep their values (a
    // block that only a deeper reset reaches).
    void reset(unsigned group = 0);

    // The stored value of the register holding `offset`, without hooks or side effects.
    std::uint32_t peek(std::uint32_t offset) const { return storage_[index(offset)]; }
    void poke(std::uint32_t offset, std::uint32_t value) { storage_[index(offset)] = value; }
    std::uint32_t& stored(std::uint32_t offset) { return storage_[index(offset)]; }

    // The row naming `offset` (null when none), and the element within it.
    const RegisterInfo* find(std::uint32_t offset, unsigned* element = nullptr) const;
    std::uint32_t size() const { return size_; }

    // Which row names each dword: the same for every file made of the same rows, so files of one
    // kind share it (built once, found again by the rows' places), and a machine of many adapters
    // takes its pages once rather than once per adapter. Opaque outside the file's code.
    struct Layout;

  private:
    struct Bound {
        void* owner;
        const void* row;
        std::uint32_t (*read)(void*, const void*, RegisterAccess&);
        void (*write)(void*, const void*, RegisterAccess&, std::uint32_t);
        std::uint32_t (*reset)(const void*, const void*, unsigned);
    };
    struct Row {
        RegisterInfo info;
        Bound bound;
    };

    template <class M> static std::uint32_t ReadThunk(void* owner, const void* row, RegisterAccess& a) {
        return (static_cast<M*>(owner)->*static_cast<const Register<M>*>(row)->onRead)(a);
    }
    template <class M>
    static void WriteThunk(void* owner, const void* row, RegisterAccess& a, std::uint32_t old) {
        (static_cast<M*>(owner)->*static_cast<const Register<M>*>(row)->onWrite)(a, old);
    }
    template <class M> static std::uint32_t ResetThunk(const void* owner, const void* row, unsigned element) {
        return (static_cast<const M*>(owner)->*static_cast<const Register<M>*>(row)->resetFrom)(element);
    }

    void addRows(std::vector<Row>&& added);
    std::uint32_t index(std::uint32_t offset) const { return (offset & (size_ - 1)) >> 2; }
    std::uint32_t readRegister(std::uint32_t dword, std::uint32_t mask);
    void writeRegister(std::uint32_t dword, std::uint32_t mask, std::uint32_t written);
    unsigned element(const Row& row, std::uint32_t dword) const;

    std::uint32_t size_;
    Unlisted unlisted_;
    ZeroedArray<std::uint32_t> storage_;   // one per dword; pages taken as registers are written
    std::shared_ptr<const Layout> layout_; // null until rows are added
    const std::uint16_t* rowOf_;           // the layout's: per dword, row + 1, 0 when unlisted
    std::vector<Row> rows_;
};

} // namespace hwasim
