// SPDX-License-Identifier: MIT
#pragma once
// Register fields named by their mask, as the Linux kernel's FIELD_PREP and
// FIELD_GET: the field's position is the mask's lowest set bit, so a field is
// written down once, as a contiguous mask next to its register.
#include <cstdint>

namespace base {

// True for a non-zero mask whose set bits are contiguous.
constexpr bool isFieldMask(std::uint32_t mask) {
    return mask != 0 && ((mask + (mask & (~mask + 1))) & mask) == 0;
}

// Position of a field: the mask's lowest set bit.
template <std::uint32_t Mask>
constexpr unsigned fieldShift() {
    static_assert(isFieldMask(Mask), "a field mask is non-zero and contiguous");
    unsigned shift = 0;
    while (((Mask >> shift) & 1u) == 0) ++shift;
    return shift;
}

// value placed in the field; bits of value that do not fit are dropped.
template <std::uint32_t Mask>
constexpr std::uint32_t fieldPrep(std::uint32_t value) {
    return (value << fieldShift<Mask>()) & Mask;
}

// The field's value in a register word.
template <std::uint32_t Mask>
constexpr std::uint32_t fieldGet(std::uint32_t word) {
    return (word & Mask) >> fieldShift<Mask>();
}

}  // namespace base
