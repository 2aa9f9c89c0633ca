// A set of values of a small enumeration (ordinals below 32), stored as bits.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace platform {

template <class E>
class EnumSet {
public:
    constexpr EnumSet() = default;
    // Each listed value sets its bit, and a duplicate has no further effect, so {A, A} equals {A}.
    constexpr EnumSet(std::initializer_list<E> values) {
        for (E v : values)
            bits_ |= Bit(v);
    }

    constexpr bool Contains(E v) const { return (bits_ & Bit(v)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr EnumSet& Include(E v) { return bits_ |= Bit(v), *this; }
    constexpr EnumSet& Exclude(E v) { return bits_ &= ~Bit(v), *this; }
    // Works on a copy, so this set still contains v.
    constexpr EnumSet Without(E v) const { return EnumSet(*this).Exclude(v); }
    constexpr std::uint32_t Bits() const { return bits_; }
    constexpr bool operator==(const EnumSet&) const = default;

private:
    // Ordinal 3 gives the mask 8; only ordinals 0 to 31 fit, because a shift of 32 or more exceeds
    // the width of the word.
    static constexpr std::uint32_t Bit(E v) { return std::uint32_t{1} << static_cast<unsigned>(v); }
    std::uint32_t bits_ = 0;
};

}  // namespace platform
