#pragma once

#include "engine/EngineQuality.h"
#include "parameters/Parameters.h"
#include "processor/LevelMeters.h"
#include "processor/SpectrumCapture.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace tamarind::ui
{

/** All the editor reads from the plug-in and asks of it. The editor window hands Content the
    plug-in's own; tests can hand it a stand-in, so that Content is built without a processor.
    Called on the message thread. */
class ProcessorView
{
public:
    virtual ~ProcessorView() = default;

    /** The parameters the controls attach to, with the edge rule the edge fields apply. */
    virtual Parameters& parameters() = 0;

    /** The audio captured for the spectrum, and the viewer count that switches the capture on. */
    virtual SpectrumCapture& capture() = 0;

    /** The meter readings the audio side published last. */
    virtual MeterReadings::Values meterReadings() const = 0;

    /** Moves whenever a program or a saved state is applied. */
    virtual std::uint64_t stateChangeCount() const = 0;

    virtual int getNumPrograms() = 0;
    virtual juce::String getProgramName (int index) = 0;
    virtual int getCurrentProgram() = 0;

    /** Applies a factory program as a user edit, with change gestures; an index outside the table
        changes nothing. */
    virtual void selectFactoryProgram (int index) = 0;

    virtual EngineQuality getQuality() const = 0;
    virtual void setQuality (EngineQuality quality) = 0;

    /** The editor size the user chose, in percent, or none chosen (EditorScale.h). */
    virtual int getEditorScale() const = 0;
    virtual void setEditorScale (int percent) = 0;
};

} // namespace tamarind::ui
