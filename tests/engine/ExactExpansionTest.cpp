#include "engine/ExactExpansion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace tamarind
{
namespace
{

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

ExactExpansion expansionOf (std::initializer_list<double> values)
{
    ExactExpansion e;

    for (const double v : values)
        e.add (v);

    return e;
}

TEST (ExactExpansion, AdditionIsExact)
{
    const ExactExpansion cancelled = expansionOf ({ 1e16, 1.0, -1e16 });
    ASSERT_TRUE (cancelled.valid);
    ASSERT_EQ (cancelled.count, 1u);
    EXPECT_EQ (cancelled.components[0], 1.0);

    const ExactExpansion spread = expansionOf ({ 1.0, std::ldexp (1.0, -60), std::ldexp (1.0, -120) });
    ASSERT_EQ (spread.count, 3u);
    EXPECT_EQ (spread.components[0], std::ldexp (1.0, -120));
    EXPECT_EQ (spread.components[1], std::ldexp (1.0, -60));
    EXPECT_EQ (spread.components[2], 1.0);

    // Adding random values of wildly different sizes and taking them away again in another order
    // must leave exactly nothing; any rounding anywhere would leave a residue.
    std::mt19937_64 random (7);
    std::uniform_real_distribution<double> mantissa (-1.0, 1.0);
    std::uniform_int_distribution<int> exponent (-200, 200);
    std::vector<double> values;

    for (int i = 0; i < 40; ++i)
        values.push_back (std::ldexp (mantissa (random), exponent (random)));

    ExactExpansion sum;

    for (const double v : values)
        sum.add (v);

    EXPECT_TRUE (sum.valid);
    EXPECT_GT (sum.count, 1u);

    for (std::size_t i = 1; i < sum.count; ++i)
        EXPECT_LT (std::fabs (sum.components[i - 1]), std::fabs (sum.components[i]));

    std::shuffle (values.begin(), values.end(), random);

    for (const double v : values)
        sum.add (-v);

    EXPECT_TRUE (sum.valid);
    EXPECT_EQ (sum.count, 0u);
    EXPECT_FALSE (sum.isPositive());
}

TEST (ExactExpansion, ProductIsExact)
{
    const ExactExpansion a = expansionOf ({ 1.0, std::ldexp (1.0, -60) });
    const ExactExpansion b = expansionOf ({ 1.0, -std::ldexp (1.0, -60) });
    const ExactExpansion p = product (a, b);
    ASSERT_TRUE (p.valid);
    ASSERT_EQ (p.count, 2u);
    EXPECT_EQ (p.components[0], -std::ldexp (1.0, -120));
    EXPECT_EQ (p.components[1], 1.0);

    // With integer components below 2^90 and 2^30 the products fit a 128-bit integer: an
    // independent check of every partial product and its fused-multiply-add error term.
    std::mt19937_64 random (11);
    std::uniform_int_distribution<std::int64_t> integer (-(std::int64_t { 1 } << 30),
                                                         std::int64_t { 1 } << 30);

    for (int trial = 0; trial < 500; ++trial)
    {
        const std::int64_t x0 = integer (random), x1 = integer (random), y0 = integer (random),
                           y1 = integer (random);
        const ExactExpansion x =
            expansionOf ({ static_cast<double> (x0), std::ldexp (static_cast<double> (x1), 60) });
        const ExactExpansion y =
            expansionOf ({ static_cast<double> (y0) * 3.0 + 1.0, static_cast<double> (y1) });
        const ExactExpansion xy = product (x, y);
        ASSERT_TRUE (xy.valid);

        __int128 sum = 0;

        for (std::size_t i = 0; i < xy.count; ++i)
        {
            ASSERT_EQ (xy.components[i], std::floor (xy.components[i]));
            sum += static_cast<__int128> (xy.components[i]);
        }

        const __int128 xExact = (static_cast<__int128> (x1) << 60) + x0;
        const __int128 yExact = static_cast<__int128> (y0) * 3 + 1 + y1;
        EXPECT_TRUE (sum == xExact * yExact) << "trial " << trial;
    }
}

TEST (ExactExpansion, DifferenceIsExact)
{
    const ExactExpansion a = expansionOf ({ 3.0, std::ldexp (1.0, -80) });
    const ExactExpansion b = expansionOf ({ 3.0 });
    const ExactExpansion d = difference (a, b);
    ASSERT_EQ (d.count, 1u);
    EXPECT_EQ (d.components[0], std::ldexp (1.0, -80));
    EXPECT_TRUE (d.isPositive());
    EXPECT_FALSE (difference (b, a).isPositive());
    EXPECT_EQ (difference (a, a).count, 0u);
    EXPECT_FALSE (difference (a, a).isPositive());
}

TEST (ExactExpansion, FailuresInvalidateForGood)
{
    ExactExpansion notANumber = expansionOf ({ 1.0, nan });
    EXPECT_FALSE (notANumber.valid);
    notANumber.add (1.0);
    EXPECT_FALSE (notANumber.valid);
    EXPECT_FALSE (notANumber.isPositive());

    EXPECT_FALSE (expansionOf ({ inf }).valid);
    EXPECT_FALSE (
        expansionOf ({ std::numeric_limits<double>::max(), std::numeric_limits<double>::max() }).valid);

    const ExactExpansion one = expansionOf ({ 1.0 });
    EXPECT_FALSE (product (one, notANumber).valid);
    EXPECT_FALSE (product (notANumber, one).valid);
    EXPECT_FALSE (difference (one, notANumber).valid);
    EXPECT_FALSE (difference (notANumber, one).valid);

    // The error term of a product this small could be subnormal, so it is refused.
    const ExactExpansion tiny = expansionOf ({ std::ldexp (1.0, -500) });
    EXPECT_FALSE (product (tiny, tiny).valid);
    const ExactExpansion small = expansionOf ({ std::ldexp (1.0, -480) });
    EXPECT_TRUE (product (small, small).valid);

    const ExactExpansion huge = expansionOf ({ std::ldexp (1.0, 600) });
    EXPECT_FALSE (product (huge, huge).valid);
}

TEST (ExactExpansion, ManyComponentsStayExact)
{
    // Components further apart than a double's mantissa cannot merge: each one is kept.
    ExactExpansion e;

    for (int i = 0; i < 38; ++i)
        e.add (std::ldexp (i % 2 == 0 ? 1.0 : -1.0, -1020 + 55 * i));

    ASSERT_TRUE (e.valid);
    EXPECT_EQ (e.count, 38u);
    EXPECT_FALSE (e.isPositive()); // the largest component is negative

    for (int i = 37; i >= 0; --i)
        e.add (-std::ldexp (i % 2 == 0 ? 1.0 : -1.0, -1020 + 55 * i));

    EXPECT_TRUE (e.valid);
    EXPECT_EQ (e.count, 0u);
}

//==============================================================================
// Independent reference: the Schur-Cohn step-down recursion in long double. Reliable only when the
// roots keep a clear distance from the unit circle, which is how it is used below.
bool schurCohnStable (std::array<long double, 5> a)
{
    for (std::size_t n = 4; n > 0; --n)
    {
        const long double k = a[n] / a[0];

        if (! (std::fabs (k) < 1.0L))
            return false;

        std::array<long double, 5> next {};

        for (std::size_t i = 0; i < n; ++i)
            next[i] = (a[i] - k * a[n - i]) / (1.0L - k * k);

        a = next;
    }

    return true;
}

/** Coefficients of prod (1 - r z^-1) over the four roots. */
std::array<double, 5> fromRoots (const std::array<std::complex<double>, 4>& roots)
{
    std::array<std::complex<double>, 5> c { 1.0, 0.0, 0.0, 0.0, 0.0 };

    for (const auto& r : roots)
        for (std::size_t i = 4; i > 0; --i)
            c[i] -= r * c[i - 1];

    return { c[0].real(), c[1].real(), c[2].real(), c[3].real(), c[4].real() };
}

bool stable (const std::array<double, 5>& a)
{
    return isStableQuartic (a[0], a[1], a[2], a[3], a[4]);
}

TEST (StableQuartic, SimpleCases)
{
    EXPECT_TRUE (isStableQuartic (1.0, 0.0, 0.0, 0.0, 0.0));
    EXPECT_FALSE (isStableQuartic (1.0, -4.0, 6.0, -4.0, 1.0)); // four poles at z = 1
    EXPECT_FALSE (isStableQuartic (0.0, 0.1, 0.0, 0.0, 0.0));
    EXPECT_FALSE (isStableQuartic (-1.0, 0.0, 0.0, 0.0, 0.0));
    EXPECT_FALSE (isStableQuartic (-1.0, 0.5, 0.0, 0.0, 0.0));

    const double bad[] { nan, inf, -inf };

    for (const double v : bad)
        for (int position = 0; position < 5; ++position)
        {
            std::array<double, 5> a { 1.0, 0.5, 0.25, 0.125, 0.0625 };
            ASSERT_TRUE (stable (a));
            a[static_cast<std::size_t> (position)] = v;
            EXPECT_FALSE (stable (a)) << "value " << v << " at " << position;
        }
}

TEST (StableQuartic, RootsWithinAHairOfTheUnitCircle)
{
    // Coefficients chosen so that every one is exact in double: the roots are known exactly.
    const double justInside = 1.0 - std::ldexp (1.0, -40); // 1 - 9.1e-13
    const double justOutside = 1.0 + std::ldexp (1.0, -40);

    struct Case
    {
        const char* label;
        std::array<double, 5> a;
        bool expected;
    };

    const double q = std::ldexp (1.0, -12);
    const Case cases[] {
        { "real root just inside", { 1.0, -justInside, 0.0, 0.0, 0.0 }, true },
        { "real root on the circle", { 1.0, -1.0, 0.0, 0.0, 0.0 }, false },
        { "real root just outside", { 1.0, -justOutside, 0.0, 0.0, 0.0 }, false },
        { "root at -1 just inside", { 1.0, justInside, 0.0, 0.0, 0.0 }, true },
        { "root at -1 on the circle", { 1.0, 1.0, 0.0, 0.0, 0.0 }, false },
        // (1 - r z^-1)(1 + (1 - q) z^-1), exact.
        { "two real roots just inside",
          { 1.0, (1.0 - q) - justInside, -(justInside * (1.0 - q)), 0.0, 0.0 },
          true },
        // (1 - z^-1 + a2 z^-2)(1 + 0.25 z^-2): a complex pair of radius sqrt(a2).
        { "complex pair just inside", { 1.0, -1.0, justInside + 0.25, -0.25, 0.25 * justInside }, true },
        { "complex pair on the circle", { 1.0, -1.0, 1.25, -0.25, 0.25 }, false },
        { "complex pair just outside", { 1.0, -1.0, justOutside + 0.25, -0.25, 0.25 * justOutside }, false },
        { "double root on the circle", { 1.0, -2.0, 1.0, 0.0, 0.0 }, false },
        { "pair on the circle at +-i", { 1.0, 0.0, 1.0, 0.0, 0.0 }, false },
        { "quadruple root just inside at 0", { 1.0, 0.0, 0.0, 0.0, 0.0 }, true },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (stable (c.a), c.expected) << c.label;

        // Scaling by a power of two changes nothing; neither does a scaling that is clearly exact.
        for (const int e : { -900, -300, -1, 1, 300, 900 })
        {
            std::array<double, 5> scaled {};

            for (std::size_t i = 0; i < 5; ++i)
                scaled[i] = std::ldexp (c.a[i], e);

            EXPECT_EQ (stable (scaled), c.expected) << c.label << " scaled by 2^" << e;
        }
    }
}

TEST (StableQuartic, AgreesWithAnIndependentTestWhenClearlyDecided)
{
    std::mt19937_64 random (3);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    int stableCount = 0;
    int trials = 0;

    while (trials < 4000)
    {
        // Two conjugate pairs, or four real roots, with radii clear of the circle.
        std::array<std::complex<double>, 4> roots {};
        bool inside = true;
        bool clear = true;
        const bool complexPairs = unit (random) < 0.5;

        for (std::size_t i = 0; i < 4; i += complexPairs ? 2 : 1)
        {
            const double radius = unit (random) * 1.3;
            clear = clear && std::fabs (radius - 1.0) > 1e-3;
            inside = inside && radius < 1.0;

            if (complexPairs)
            {
                roots[i] = std::polar (radius, unit (random) * 3.14159);
                roots[i + 1] = std::conj (roots[i]);
            }
            else
            {
                roots[i] = unit (random) < 0.5 ? radius : -radius;
            }
        }

        if (! clear)
            continue;

        ++trials;
        const std::array<double, 5> a = fromRoots (roots);
        std::array<long double, 5> wide {};

        for (std::size_t i = 0; i < 5; ++i)
            wide[i] = a[i];

        ASSERT_EQ (schurCohnStable (wide), inside);
        ASSERT_EQ (stable (a), inside) << "trial " << trials;

        // Any positive scale that keeps the coefficients normal keeps the verdict of a clear case.
        const double scale =
            std::ldexp (1.0 + unit (random), static_cast<int> (unit (random) * 1200.0) - 600);
        ASSERT_EQ (isStableQuartic (a[0] * scale, a[1] * scale, a[2] * scale, a[3] * scale, a[4] * scale),
                   inside);

        stableCount += inside ? 1 : 0;
    }

    EXPECT_GT (stableCount, 200);
    EXPECT_LT (stableCount, 3800);
}

TEST (StableQuartic, WidelyDifferentMagnitudes)
{
    // Exactly representable after scaling and within the range of exact products: decided.
    EXPECT_TRUE (isStableQuartic (1.0, 0.0, 0.0, 0.0, std::ldexp (1.0, -300)));
    EXPECT_TRUE (isStableQuartic (std::ldexp (1.0, 300), 0.0, 0.0, 0.0, 1.0));
    EXPECT_TRUE (isStableQuartic (std::ldexp (1.0, 300), -1.0, 0.0, 0.0, 1.0));
    EXPECT_FALSE (isStableQuartic (1.0, 0.0, 0.0, 0.0, std::ldexp (1.0, 300)));

    // Products of three such components would underflow: the test declines rather than guess.
    EXPECT_FALSE (isStableQuartic (1.0, 0.0, 0.0, 0.0, std::ldexp (1.0, -400)));

    // Scaling would push the smallest coefficient below the subnormal range: the test declines.
    EXPECT_FALSE (
        isStableQuartic (std::ldexp (1.0, 1000), 0.0, 0.0, 0.0, std::numeric_limits<double>::denorm_min()));
}

} // namespace
} // namespace tamarind
