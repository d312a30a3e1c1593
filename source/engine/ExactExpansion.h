#pragma once

#include <array>
#include <cstdint>

namespace tamarind
{

/** A real number held exactly as a sum of non-overlapping 64-bit floats (smallest first), grown
    with error-free additions. Fixed capacity, so it lives on the stack of the design code; once any
    operation cannot be carried out exactly, `valid` turns false for good and the value means
    nothing. */
struct ExactExpansion
{
    static constexpr std::uint64_t capacity = 64;

    std::array<double, capacity> components {};
    std::uint64_t count = 0;
    bool valid = true;

    /** Adds v exactly (non-finite v, overflow or running out of components invalidate). */
    void add (double v) noexcept;

    /** Valid, non-zero and positive. */
    bool isPositive() const noexcept;
};

/** a * b, exact; invalid if either is invalid or a partial product could overflow or underflow. */
ExactExpansion product (const ExactExpansion& a, const ExactExpansion& b) noexcept;

/** a - b, exact. */
ExactExpansion difference (const ExactExpansion& a, const ExactExpansion& b) noexcept;

/** True only if every root of a0 + a1 z^-1 + a2 z^-2 + a3 z^-3 + a4 z^-4 lies strictly inside the
    unit circle and that was decided exactly; any doubt gives false. */
bool isStableQuartic (double a0, double a1, double a2, double a3, double a4) noexcept;

} // namespace tamarind
