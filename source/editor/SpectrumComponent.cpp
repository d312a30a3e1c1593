#include "SpectrumComponent.h"

#include "Theme.h"

namespace tamarind::ui
{

SpectrumComponent::SpectrumComponent (Parameters& parameters, SpectrumCapture& spectrumCapture)
    : parameterSet (parameters)
    , capture (spectrumCapture)
{
    setTitle ("Input and output spectrum with band controls");
}

void SpectrumComponent::updateAnalysis (float)
{
    repaint();
}

void SpectrumComponent::paint (juce::Graphics& g)
{
    g.fillAll (Palette::inset);
}

} // namespace tamarind::ui
