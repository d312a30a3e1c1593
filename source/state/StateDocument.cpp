// The saved state: the "TamarindState" document written from one snapshot and read back
// all-or-nothing.

#include "parameters/Parameters.h"

namespace tamarind
{

juce::ValueTree Parameters::createState() const
{
    return {};
}

bool Parameters::restoreState (const juce::ValueTree&)
{
    return false;
}

} // namespace tamarind
