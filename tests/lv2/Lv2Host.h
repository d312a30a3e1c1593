#pragma once

// A minimal LV2 host on lilv, as LV2 hosts are written: it reads the built bundle's Turtle files,
// instantiates the plug-in with the features it requires, connects its ports and runs it. Parameters
// travel as patch:Set messages on the control input, exactly as an LV2 host sends them. Nothing of
// JUCE is involved, so the plug-in's LV2 interface is tested as other hosts see it.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ruzo::test
{

/** One parameter as the bundle's Turtle files describe it. */
struct TurtleParameter
{
    std::string identifier; // the part of its URI after the plug-in's URI and ':'
    std::string label;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float defaultValue = 0.0f;
    std::vector<std::pair<std::string, float>> scalePoints; // label, value
    std::string unit;                                       // the units:unit URI, or empty
    std::string valueType;                                  // the rdfs:range URI (an atom type)
    bool isEnumeration = false;                             // marked as a list of choices
};

class Lv2Host
{
public:
    /** Loads the plug-in `uri` from the bundle folder `bundle` only (no other LV2 folder is read).
        Check `isLoaded()`; `getError()` says why not. */
    Lv2Host (const std::string& bundle, const std::string& uri, double sampleRate, int maxBlockFrames);
    ~Lv2Host();

    Lv2Host (const Lv2Host&) = delete;
    Lv2Host& operator= (const Lv2Host&) = delete;

    bool isLoaded() const;
    const std::string& getError() const;

    /** Queues a patch:Set of the parameter `identifier` (for example "edge2") to `value`, in the
        parameter's own units; it is sent with the next `run`. Allocates nothing once the host is
        made, so it may be called on a counted thread. */
    void queueParameter (const std::string& identifier, float value);

    /** Queues a patch:Set whose value is an atom of the wrong type (an integer), as a broken host
        might send. */
    void queueParameterAsInteger (const std::string& identifier, std::int32_t value);

    /** Queues a patch:Get of one parameter, or of all of them when `identifier` is empty, as hosts
        ask for the values they show. */
    void queuePatchGet (const std::string& identifier = {});

    /** Runs `frames` frames. Audio ports whose channel is not `connected` are left unconnected
        (connected to null) for this run. */
    void run (int frames, bool inputConnected = true, bool outputConnected = true);

    std::vector<std::vector<float>> input;  // [channel][frame], up to the largest block
    std::vector<std::vector<float>> output; // [channel][frame]

    /** Host-side state as LV2 hosts save it: the plug-in's state:interface into a Turtle string. */
    std::string saveState();
    /** Restores a state string made by `saveState` (possibly of another instance). */
    bool restoreState (const std::string& state);

    /** Restores the factory preset with this label, as a host's preset menu does. */
    bool applyPreset (const std::string& label);

    /** The plug-in's writable parameters and the labels of its presets, as lilv reads them. */
    std::vector<TurtleParameter> describedParameters() const;
    std::vector<std::string> presetLabels() const;

    /** The symbols of the atom ports that declare `atom:supports patch:Message`, inputs or outputs:
        hosts exchange parameter values only through such ports. */
    std::vector<std::string> patchMessagePorts (bool inputs) const;

    /** The parameter values the plug-in reported on its control output, by identifier. Values in
        atoms of type atom:Float and atom:Int are read. */
    bool reportedValue (const std::string& identifier, float& value) const;
    /** The atom type (its URI) of the value last reported for `identifier`, or empty. */
    std::string reportedValueType (const std::string& identifier) const;
    /** Forgets the values reported so far. */
    void forgetReportedValues();
    /** How many patch:Set messages the plug-in sent in the last run. */
    std::size_t reportsInLastRun() const;

    /** The plug-in instance's own handle, which an LV2 editor receives through instance-access. */
    void* instanceHandle() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace ruzo::test
