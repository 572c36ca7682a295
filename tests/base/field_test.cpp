// SPDX-License-Identifier: MIT
#include "base/field.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Accepted masks are one unbroken run of set bits, from a single bit up to a run ending at bit 31;
// zero and masks with gaps such as 0x5 or 0xF0F fail at compile time.
static_assert(base::isFieldMask(0x1));
static_assert(base::isFieldMask(0xF0));
static_assert(base::isFieldMask(0xFFFFFF00));
static_assert(base::isFieldMask(0x80000000));
static_assert(!base::isFieldMask(0));
static_assert(!base::isFieldMask(0x5));
static_assert(!base::isFieldMask(0xF0F));

TEST(Field, PrepPlacesAndGetTakesBack) {
    struct Case {
        std::uint32_t value, prepared;
    };
    // Field 7..4: values that fit, one that does not (its upper bits are dropped).
    for (const Case& c :
         {Case{0x0, 0x00}, Case{0x1, 0x10}, Case{0xA, 0xA0}, Case{0xF, 0xF0}, Case{0x1A, 0xA0}}) {
        EXPECT_EQ(base::fieldPrep<0xF0>(c.value), c.prepared) << c.value;
        // The bits outside the field in 0xF0F must not leak into the result, and 0x1A comes back
        // as 0xA because its fifth bit was dropped when prepared.
        EXPECT_EQ(base::fieldGet<0xF0>(c.prepared | 0xF0F), c.value & 0xF) << c.value;
    }
}

TEST(Field, FieldsAtTheEndsOfTheWord) {
    EXPECT_EQ(base::fieldShift<0x1>(), 0u);
    EXPECT_EQ(base::fieldShift<0x80000000>(), 31u);
    EXPECT_EQ(base::fieldPrep<0xFFFFFF00>(0x123456), 0x12345600u);
    // Shifted left by 8 into a 32-bit word, 0xAB123456 loses its top byte and gives 0x12345600,
    // the same as 0x123456.
    EXPECT_EQ(base::fieldPrep<0xFFFFFF00>(0xAB123456), 0x12345600u);
    EXPECT_EQ(base::fieldGet<0xFFFFFF00>(0x123456FF), 0x123456u);
    EXPECT_EQ(base::fieldGet<0x80000000>(0x80000000), 1u);
    EXPECT_EQ(base::fieldGet<0x1>(0xFFFFFFFE), 0u);
}

}  // namespace
