#pragma once

#include "parameters/Parameters.h"
#include "processor/SpectrumCapture.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tamarind::ui
{

/** The spectrum graph in the middle of the editor. For now an empty recessed area of the final
    size; the analysis, the traces and the band handles come later. */
class SpectrumComponent final : public juce::Component
{
public:
    SpectrumComponent (Parameters& parameterSet, SpectrumCapture& capture);

    /** Called by the editor's timer with the time since its previous tick. */
    void updateAnalysis (float elapsedSeconds);

    void paint (juce::Graphics& g) override;

    /** Whether the input and the output trace are drawn; set by the editor's trace toggles. */
    bool showInput = true;
    bool showOutput = true;

private:
    Parameters& parameterSet;
    SpectrumCapture& capture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumComponent)
};

} // namespace tamarind::ui
