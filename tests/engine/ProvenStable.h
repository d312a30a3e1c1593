#pragma once

#include "engine/BandFilter.h"
#include "engine/ExactExpansion.h"

#include <cmath>

namespace tamarind::test
{

/** A design is acceptable only if every recursive part is proven stable by the exact test and its
    feed-forward gains are finite; a silent band always is. */
inline bool provenStable (const BandFilterDesign& d)
{
    switch (d.form)
    {
        case FilterForm::fourthOrderPair:
            for (const auto& s : d.sections)
                if (! std::isfinite (s.b0) || ! std::isfinite (s.b2) || ! std::isfinite (s.b4)
                    || ! isStableQuartic (s.a0, s.a1, s.a2, s.a3, s.a4))
                    return false;
            return true;

        case FilterForm::biquadCascade:
            for (const auto& q : d.biquads)
                if (! std::isfinite (q.g) || ! isStableQuartic (1.0, q.a1, q.a2, 0.0, 0.0))
                    return false;
            return true;

        case FilterForm::silent:
            return true;
    }

    return false;
}

} // namespace tamarind::test
