#pragma once

// What the tests and the benchmarks see inside the spectrum view: its kept picture, and a way to
// show recorded traces as a tick shows the analysis' own.

#include "editor/SpectrumComponent.h"

#include <vector>

namespace tamarind::ui
{

struct SpectrumComponentProbe
{
    /** Shows these traces (which must outlive the next tick) as a tick shows a new analysis: the
        picture updated and the areas that changed repainted. Returns those areas, in the view's
        coordinates. */
    static std::vector<juce::Rectangle<int>> replay (SpectrumComponent& view,
                                                     const std::array<SpectrumAnalyser::Trace, 2>& traces,
                                                     double sampleRate)
    {
        view.replayedTraces = &traces;
        view.replayedSampleRate = sampleRate;
        ++view.traceGeneration;
        view.changedAreas.clear();
        view.repaintTraces();
        return changedAreas (view);
    }

    /** The areas the last tick found changed, in the view's coordinates. */
    static std::vector<juce::Rectangle<int>> changedAreas (const SpectrumComponent& view)
    {
        std::vector<juce::Rectangle<int>> areas;

        for (const auto& area : view.changedAreas)
            areas.push_back (view.areaInView (area));

        return areas;
    }

    /** The kept picture: the background with the traces written into it. */
    static const juce::Image& picture (const SpectrumComponent& view) { return view.picture.getImage(); }

    /** Drops every kept picture, so that the next paint draws all afresh. */
    static void forgetPictures (SpectrumComponent& view)
    {
        view.background = {};
        view.picture = {};
    }
};

} // namespace tamarind::ui
