#include "engine/BandEngine.h"
#include "AliasMeasurement.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tamarind
{
namespace
{

TEST (HighQuality, AliasRatioTable)
{
    for (double frequency : { 2700.0, 6100.0 })
    {
        for (int curve = 0; curve < numCurves; ++curve)
        {
            double ratio[2];

            for (int q = 0; q < 2; ++q)
            {
                BandEngine engine;
                test::prepareForSine (engine, q == 0 ? EngineQuality::standard : EngineQuality::high, curve,
                                      frequency, 24.0f);
                ratio[q] = test::aliasRatioDb (test::renderSine (engine, frequency), frequency);
            }

            std::printf ("%6.0f Hz curve %d: standard %7.1f dB high %7.1f dB\n", frequency, curve + 1, ratio[0],
                         ratio[1]);
        }
    }
}

} // namespace
} // namespace tamarind
