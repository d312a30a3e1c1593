#include "engine/ExactExpansion.h"

#include <cmath>
#include <cstdlib>

namespace tamarind
{

void ExactExpansion::add (double v) noexcept
{
    if (! valid || ! std::isfinite (v))
    {
        valid = false;
        return;
    }

    // Grow-Expansion with zero elimination, in place: the output index never overtakes the
    // component being read.
    double q = v;
    std::uint64_t kept = 0;

    for (std::uint64_t i = 0; i < count; ++i)
    {
        const double e = components[i];
        const double s = q + e;

        if (! std::isfinite (s))
        {
            valid = false;
            return;
        }

        // Two-Sum: the exact rounding error of q + e. Relies on strict IEEE evaluation, which the
        // build guarantees by disabling contraction.
        const double bVirtual = s - q;
        const double aVirtual = s - bVirtual;
        const double h = (q - aVirtual) + (e - bVirtual);

        if (h != 0.0)
            components[kept++] = h;

        q = s;
    }

    if (q != 0.0)
    {
        if (kept == capacity)
        {
            valid = false;
            return;
        }

        components[kept++] = q;
    }

    count = kept;
}

bool ExactExpansion::isPositive() const noexcept
{
    return valid && count > 0 && components[count - 1] > 0.0;
}

ExactExpansion product (const ExactExpansion& a, const ExactExpansion& b) noexcept
{
    ExactExpansion result;

    if (! a.valid || ! b.valid)
    {
        result.valid = false;
        return result;
    }

    for (std::uint64_t i = 0; i < a.count; ++i)
    {
        const double x = a.components[i];
        int xExponent = 0;
        std::frexp (x, &xExponent);

        for (std::uint64_t j = 0; j < b.count; ++j)
        {
            const double y = b.components[j];
            int yExponent = 0;
            std::frexp (y, &yExponent);

            // Below this the error term of the product could be subnormal and so not exact.
            if (xExponent + yExponent < -968)
            {
                result.valid = false;
                return result;
            }

            const double p = x * y;

            if (! std::isfinite (p))
            {
                result.valid = false;
                return result;
            }

            // A true fused multiply-add: its single rounding makes this the exact error of p.
            const double e = std::fma (x, y, -p);
            result.add (e);
            result.add (p);

            if (! result.valid)
                return result;
        }
    }

    return result;
}

ExactExpansion difference (const ExactExpansion& a, const ExactExpansion& b) noexcept
{
    ExactExpansion result = a;

    if (! b.valid)
    {
        result.valid = false;
        return result;
    }

    for (std::uint64_t j = 0; j < b.count; ++j)
        result.add (-b.components[j]);

    return result;
}

bool isStableQuartic (double a0, double a1, double a2, double a3, double a4) noexcept
{
    const std::array<double, 5> a { a0, a1, a2, a3, a4 };

    if (! std::isfinite (a0) || ! (a0 > 0.0))
        return false;

    double largest = 0.0;

    for (const double coefficient : a)
    {
        if (! std::isfinite (coefficient))
            return false;

        largest = std::fmax (largest, std::fabs (coefficient));
    }

    // Scaling by a power of two is exact unless it would lose bits to underflow; that is checked
    // by scaling back.
    int exponent = 0;
    std::frexp (largest, &exponent);
    std::array<double, 5> s {};

    for (std::size_t i = 0; i < 5; ++i)
    {
        s[i] = std::scalbn (a[i], -exponent);

        if (std::scalbn (s[i], exponent) != a[i])
            return false;
    }

    // z = (1 + w) / (1 - w) maps the unit disc onto the left half plane; row m gives the
    // coefficient of w^m of sum a_i (1 - w)^i (1 + w)^(4 - i).
    static constexpr int bilinearMatrix[5][5] = {
        { 1, 1, 1, 1, 1 }, { 4, 2, 0, -2, -4 }, { 6, 0, -2, 0, 6 }, { 4, -2, 0, 2, -4 }, { 1, -1, 1, -1, 1 }
    };

    std::array<ExactExpansion, 5> c {};

    for (std::size_t m = 0; m < 5; ++m)
    {
        for (std::size_t i = 0; i < 5; ++i)
        {
            const int entry = bilinearMatrix[m][i];
            const double term = entry < 0 ? -s[i] : s[i];

            for (int repeat = 0; repeat < std::abs (entry); ++repeat)
                c[m].add (term);
        }

        if (! c[m].valid)
            return false;
    }

    for (const auto& coefficient : c)
        if (! coefficient.isPositive())
            return false;

    // Hurwitz determinants of c4 w^4 + c3 w^3 + c2 w^2 + c1 w + c0.
    const ExactExpansion c3c2 = product (c[3], c[2]);
    const ExactExpansion delta2 = difference (c3c2, product (c[4], c[1]));

    if (! delta2.isPositive())
        return false;

    const ExactExpansion t = product (product (c[3], c[3]), c[0]);
    const ExactExpansion u = product (c[4], product (c[1], c[1]));
    const ExactExpansion delta3 = difference (difference (product (c3c2, c[1]), u), t);
    return delta3.isPositive();
}

} // namespace tamarind
