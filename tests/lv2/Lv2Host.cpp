/*
 * Hosts one LV2 plug-in through lilv for tests. The constructor loads the plug-in, instantiates it
 * with URID map and unmap, block-length options and the bounded-block feature, sorts its ports by
 * kind, and activates it. Parameter sets and gets are queued in a fixed array. Each `run` forges
 * the queue into a patch sequence on the atom input, connects every port, and runs the plug-in.
 * Afterwards it reads the patch:Set replies on the atom output into a table keyed by property
 * URID. State saving, restoring and presets go through lilv state calls, whose callbacks read and
 * write the same control values that `run` connects. The description queries read the plug-in's
 * Turtle data from the lilv world.
 */
#include "Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace ruzo::test
{

namespace
{
// Size of each of the atom input and output buffers. `prepareOutputSequence` also announces the
// output size to the plug-in as its write capacity.
constexpr std::size_t atomBufferBytes = 64 * 1024;
// Capacity of the message queue. Once 256 messages wait unsent, further queue calls drop their
// message until the next `run` empties the queue.
constexpr std::size_t maximumQueuedMessages = 256;

/** The URI <-> URID table every LV2 host provides. Mapping may happen on any thread. */
class UridTable
{
public:
    // Searches the list linearly. A URID is the index plus one, so 0 is never handed out and stays
    // the "no URID" value. For example, the first URI mapped gets 1 and the second gets 2, and
    // mapping the first again returns 1. A new URI appends a string, so mapping one allocates.
    LV2_URID map (const char* uri)
    {
        // The same mutex guards `map` and `unmap`, because plug-ins may call either from any
        // thread.
        const std::lock_guard<std::mutex> lock (mutex);

        for (std::size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID> (i + 1);

        uris.emplace_back (uri);
        return static_cast<LV2_URID> (uris.size());
    }

    // Reverses `map`: URID n is the string at index n-1. URID 0 and any URID past the end of the
    // table give null.
    const char* unmap (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    // C callbacks for the LV2 URID features. Their handle is the UridTable that Impl stores in
    // `mapFeatureData` and `unmapFeatureData`.
    static LV2_URID mapFunction (LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<UridTable*> (handle)->map (uri);
    }

    static const char* unmapFunction (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        return static_cast<UridTable*> (handle)->unmap (urid);
    }

private:
    std::mutex mutex;
    std::vector<std::string> uris;
};

// One pending patch message. `setFloat` sends `value`, `setInteger` sends `integer`, and `get`
// sends neither.
struct QueuedMessage
{
    enum class Kind
    {
        setFloat,
        setInteger,
        get
    };

    Kind kind = Kind::setFloat;
    LV2_URID property = 0; // 0 in a patch:Get of every parameter
    float value = 0.0f;
    std::int32_t integer = 0;
};

// The constructor's classification of each port, which `run` uses to pick the buffer it connects.
// Ports of kind `other` get null.
enum class PortKind
{
    audioInput,
    audioOutput,
    atomInput,
    atomOutput,
    controlInput,
    controlOutput,
    other
};
} // namespace

// All host state. The feature structs and options point at members of this same object, so it must
// not move. It lives behind a unique_ptr, and Lv2Host cannot be copied.
struct Lv2Host::Impl
{
    std::string error;
    std::string pluginUri;
    UridTable urids;
    // The forge and the lilv state calls receive these same structs, so every party shares one
    // URID numbering.
    LV2_URID_Map mapFeatureData { &urids, UridTable::mapFunction };
    LV2_URID_Unmap unmapFeatureData { &urids, UridTable::unmapFunction };

    // Read by the plug-in through pointers in `options`, so these values must live as long as the
    // instance.
    std::int32_t maxBlock = 0;
    std::int32_t minBlock = 1;
    // Two block-length options, then a terminating entry whose key is 0 and value is null.
    std::array<LV2_Options_Option, 3> options {};
    LV2_Feature mapFeature { LV2_URID__map, &mapFeatureData };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmapFeatureData };
    // The constructor points `data` at `options`. The bounded-block feature carries no data.
    LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedBlockFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // The four features plus the null entry that ends the list passed to lilv.
    std::array<const LV2_Feature*, 5> features {};

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;

    // These four vectors are indexed by port index and sized to the port count. Only control ports
    // use their `controlValues` slot, and `audioChannelOfPort` is -1 for non-audio ports.
    std::vector<PortKind> portKinds;
    std::vector<std::string> portSymbols;
    std::vector<float> controlValues;
    std::vector<int> audioChannelOfPort;

    // The 16-byte alignment satisfies the 64-bit alignment that LV2 atoms need.
    alignas (16) std::array<std::uint8_t, atomBufferBytes> atomIn {};
    alignas (16) std::array<std::uint8_t, atomBufferBytes> atomOut {};
    LV2_Atom_Forge forge {};

    // A fixed array, so queueing a message allocates nothing. `queued` is the number of waiting
    // entries, from 0 to 256.
    std::array<QueuedMessage, maximumQueuedMessages> queue {};
    std::size_t queued = 0;

    // Each known identifier paired with the URID of "pluginUri:identifier". The constructor fills
    // it once.
    std::vector<std::pair<std::string, LV2_URID>> parameterUrids;
    struct Report
    {
        LV2_URID property = 0;
        float value = 0.0f;
        LV2_URID type = 0;
    };

    // The latest value per property, kept across runs until `forgetReportedValues`.
    // `reportsInLastRun` counts the patch:Set messages accepted in the most recent run.
    std::vector<Report> reported;
    std::size_t reportsInLastRun = 0;

    // URIDs cached by the constructor, so forging and reading messages compare IDs without mapping
    // again.
    LV2_URID patchSet = 0;
    LV2_URID patchGet = 0;
    LV2_URID patchProperty = 0;
    LV2_URID patchValue = 0;
    LV2_URID atomFloat = 0;
    LV2_URID atomInt = 0;
    LV2_URID atomChunk = 0;
    LV2_URID atomSequence = 0;

    // Linear search. An identifier not in the list gives 0, which no mapped URI has.
    LV2_URID parameterUrid (const std::string& identifier) const
    {
        for (const auto& [name, urid] : parameterUrids)
            if (name == identifier)
                return urid;

        return 0;
    }

    // Forges every queued message into `atomIn` as one Sequence, all at frame 0 in queue order,
    // then empties the queue. It runs on every `run`, so an empty queue still yields an empty
    // sequence and the plug-in never sees the previous run's events again.
    void writeInputSequence()
    {
        lv2_atom_forge_set_buffer (&forge, atomIn.data(), atomIn.size());
        LV2_Atom_Forge_Frame sequenceFrame;
        // Unit 0 makes the event stamps frame times.
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

        for (std::size_t i = 0; i < queued; ++i)
        {
            const auto& message = queue[i];
            const bool isGet = message.kind == QueuedMessage::Kind::get;
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame objectFrame;
            // A blank object (id 0) whose type is patch:Get or patch:Set.
            lv2_atom_forge_object (&forge, &objectFrame, 0, isGet ? patchGet : patchSet);

            // A Get with property 0 leaves out patch:property, which asks for every parameter. A
            // Set always carries a property, even 0 for an unknown identifier.
            if (! isGet || message.property != 0)
            {
                lv2_atom_forge_key (&forge, patchProperty);
                lv2_atom_forge_urid (&forge, message.property);
            }

            // A Get adds no patch:value.
            if (message.kind == QueuedMessage::Kind::setInteger)
            {
                lv2_atom_forge_key (&forge, patchValue);
                lv2_atom_forge_int (&forge, message.integer);
            }
            else if (message.kind == QueuedMessage::Kind::setFloat)
            {
                lv2_atom_forge_key (&forge, patchValue);
                lv2_atom_forge_float (&forge, message.value);
            }

            lv2_atom_forge_pop (&forge, &objectFrame);
        }

        lv2_atom_forge_pop (&forge, &sequenceFrame);
        // Resetting the count here sends each queued message in exactly one run.
        queued = 0;
    }

    // Tells the plug-in how much room `atomOut` has: a Chunk atom whose size is the buffer minus
    // the 8-byte header, 65536 - 8 = 65528 bytes. The plug-in overwrites it with its output
    // Sequence, so this must be redone before every run.
    void prepareOutputSequence()
    {
        auto* atom = reinterpret_cast<LV2_Atom*> (atomOut.data());
        atom->size = static_cast<std::uint32_t> (atomOut.size() - sizeof (LV2_Atom));
        atom->type = atomChunk;
    }

    // After a run, keeps each Object event of type patch:Set that has a property and a Float or
    // Int value. It overwrites any earlier entry for the same property or appends a new one.
    void readOutputSequence()
    {
        reportsInLastRun = 0;
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (atomOut.data());

        // If the plug-in wrote no Sequence, the header is still a Chunk, and nothing is read;
        // `reportsInLastRun` stays 0.
        if (sequence->atom.type != atomSequence)
            return;

        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            if (event->body.type != urids.map (LV2_ATOM__Object))
                continue;

            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

            if (object->body.otype != patchSet)
                continue;

            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            // Fills `property` and `value` with the atoms found under those keys and leaves null
            // for missing keys. The key list ends with 0.
            lv2_atom_object_get (object, patchProperty, &property, patchValue, &value, 0);

            if (property == nullptr || value == nullptr
                || (value->type != atomFloat && value->type != atomInt))
                continue;

            const auto urid = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
            // Int values become floats: an Int 3 is stored as 3.0f, while `type` keeps Int so
            // `reportedValueType` can tell the two apart.
            const auto number = value->type == atomInt
                                    ? static_cast<float> (reinterpret_cast<const LV2_Atom_Int*> (value)->body)
                                    : reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            // Counts every accepted Set, repeats included. Two Sets of "mix" in one run count 2
            // but leave one table entry.
            ++reportsInLastRun;
            bool found = false;

            for (auto& entry : reported)
                if (entry.property == urid)
                {
                    entry.value = number;
                    entry.type = value->type;
                    found = true;
                }

            if (! found)
                reported.push_back ({ urid, number, value->type });
        }
    }

    // lilv callback for `saveState`. For the symbol of a control input port it returns that port's
    // current value as a 4-byte Float atom. For any other symbol it returns null with size and
    // type 0.
    static const void* portValue (const char* symbol, void* userData, std::uint32_t* size,
                                  std::uint32_t* type)
    {
        auto& self = *static_cast<Impl*> (userData);

        for (std::size_t i = 0; i < self.portSymbols.size(); ++i)
            if (self.portSymbols[i] == symbol && self.portKinds[i] == PortKind::controlInput)
            {
                *size = sizeof (float);
                *type = self.atomFloat;
                return &self.controlValues[i];
            }

        *size = 0;
        *type = 0;
        return nullptr;
    }

    // lilv callback for restoring. It accepts only a 4-byte Float atom and copies it into the slot
    // of the control input port with that symbol. The value reaches the plug-in through the port
    // connection made in `run`.
    static void setPortValue (const char* symbol, void* userData, const void* value, std::uint32_t size,
                              std::uint32_t type)
    {
        auto& self = *static_cast<Impl*> (userData);

        if (size != sizeof (float) || type != self.atomFloat)
            return;

        for (std::size_t i = 0; i < self.portSymbols.size(); ++i)
            if (self.portSymbols[i] == symbol && self.portKinds[i] == PortKind::controlInput)
                std::memcpy (&self.controlValues[i], value, sizeof (float));
    }
};

// On any failure this sets `error` and returns with `instance` null, which is why the other
// methods check `instance` or `plugin` first.
Lv2Host::Lv2Host (const std::string& bundle, const std::string& uri, double sampleRate, int maxBlockFrames)
    : impl (std::make_unique<Impl>())
{
    auto& d = *impl;
    d.pluginUri = uri;
    d.maxBlock = maxBlockFrames;

    // The table is empty here, so these get URIDs 1 to 8 in this order, before the forge maps its
    // own types.
    d.patchSet = d.urids.map (LV2_PATCH__Set);
    d.patchGet = d.urids.map (LV2_PATCH__Get);
    d.patchProperty = d.urids.map (LV2_PATCH__property);
    d.patchValue = d.urids.map (LV2_PATCH__value);
    d.atomFloat = d.urids.map (LV2_ATOM__Float);
    d.atomInt = d.urids.map (LV2_ATOM__Int);
    d.atomChunk = d.urids.map (LV2_ATOM__Chunk);
    d.atomSequence = d.urids.map (LV2_ATOM__Sequence);
    // The forge maps its atom types through the same table, so forged atoms and the checks in
    // `readOutputSequence` agree.
    lv2_atom_forge_init (&d.forge, &d.mapFeatureData);

    // Mapping an already known URI returns its existing URID, so `intType` equals `atomInt`.
    const auto intType = d.urids.map (LV2_ATOM__Int);
    // The two options describe a block length from `minBlock` (1) up to `maxBlock` (the
    // constructor's `maxBlockFrames`).
    d.options[0] = { LV2_OPTIONS_INSTANCE,  0,       d.urids.map (LV2_BUF_SIZE__maxBlockLength),
                     sizeof (std::int32_t), intType, &d.maxBlock };
    d.options[1] = { LV2_OPTIONS_INSTANCE,  0,       d.urids.map (LV2_BUF_SIZE__minBlockLength),
                     sizeof (std::int32_t), intType, &d.minBlock };
    d.options[2] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
    d.optionsFeature.data = d.options.data();
    d.features = { &d.mapFeature, &d.unmapFeature, &d.optionsFeature, &d.boundedBlockFeature, nullptr };

    d.world = lilv_world_new();
    // Only the bundle under test: an installed copy of the same plug-in must not be picked instead.
    const auto folder = std::filesystem::path (bundle).lexically_normal().parent_path().string();
    auto* path = lilv_new_string (d.world, folder.c_str());
    // Must be set before `lilv_world_load_all` so that the load uses this path.
    lilv_world_set_option (d.world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free (path);
    lilv_world_load_all (d.world);

    auto* uriNode = lilv_new_uri (d.world, uri.c_str());
    // The plugin pointer belongs to the world and is not freed on its own.
    d.plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (d.world), uriNode);
    lilv_node_free (uriNode);

    if (d.plugin == nullptr)
    {
        d.error = "LV2 plug-in " + uri + " not found in " + bundle;
        return;
    }

    d.instance = lilv_plugin_instantiate (d.plugin, sampleRate, d.features.data());

    if (d.instance == nullptr)
    {
        d.error = "LV2 plug-in " + uri + " could not be instantiated";
        return;
    }

    auto* audioClass = lilv_new_uri (d.world, LV2_CORE__AudioPort);
    auto* controlClass = lilv_new_uri (d.world, LV2_CORE__ControlPort);
    auto* atomClass = lilv_new_uri (d.world, LV2_ATOM__AtomPort);
    auto* inputClass = lilv_new_uri (d.world, LV2_CORE__InputPort);

    const auto portCount = lilv_plugin_get_num_ports (d.plugin);
    d.portKinds.resize (portCount, PortKind::other);
    d.portSymbols.resize (portCount);
    d.controlValues.resize (portCount, 0.0f);
    d.audioChannelOfPort.resize (portCount, -1);
    int audioInputs = 0;
    int audioOutputs = 0;

    for (std::uint32_t i = 0; i < portCount; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (d.plugin, i);
        // Any port not declared an input is treated as an output.
        const bool isInput = lilv_port_is_a (d.plugin, port, inputClass);
        d.portSymbols[i] = lilv_node_as_string (lilv_port_get_symbol (d.plugin, port));

        // Audio is tested first, then atom, then control. A port of none of these classes stays
        // `other`.
        if (lilv_port_is_a (d.plugin, port, audioClass))
        {
            d.portKinds[i] = isInput ? PortKind::audioInput : PortKind::audioOutput;
            // Audio channels are numbered per direction in port order. Ports in L, in R, out L,
            // out R get channels 0, 1, 0, 1.
            d.audioChannelOfPort[i] = isInput ? audioInputs++ : audioOutputs++;
        }
        else if (lilv_port_is_a (d.plugin, port, atomClass))
        {
            d.portKinds[i] = isInput ? PortKind::atomInput : PortKind::atomOutput;
        }
        else if (lilv_port_is_a (d.plugin, port, controlClass))
        {
            d.portKinds[i] = isInput ? PortKind::controlInput : PortKind::controlOutput;
            LilvNode* defaultValue = nullptr;
            // Only the default is read. A control port without one keeps 0.
            lilv_port_get_range (d.plugin, port, &defaultValue, nullptr, nullptr);

            if (defaultValue != nullptr)
            {
                d.controlValues[i] = lilv_node_as_float (defaultValue);
                lilv_node_free (defaultValue);
            }
        }
    }

    lilv_node_free (audioClass);
    lilv_node_free (controlClass);
    lilv_node_free (atomClass);
    lilv_node_free (inputClass);

    // One buffer per audio channel, each `maxBlockFrames` long. `run` hands these buffers to the
    // plug-in as they are, so `frames` must not exceed that length.
    input.assign (static_cast<std::size_t> (audioInputs),
                  std::vector<float> (static_cast<std::size_t> (maxBlockFrames)));
    output.assign (static_cast<std::size_t> (audioOutputs),
                   std::vector<float> (static_cast<std::size_t> (maxBlockFrames)));

    // These names, as "uri:name", are the only identifiers that `queueParameter` and
    // `reportedValue` recognise.
    for (const auto* identifier :
         { "input", "output", "shape", "solo", "pre0", "post0", "pre1", "post1", "pre2", "post2", "pre3",
           "post3", "edge0", "edge1", "edge2", "edge3", "edge4", "mix" })
        d.parameterUrids.emplace_back (identifier, d.urids.map ((uri + ":" + identifier).c_str()));

    // Room for 64 properties, so `readOutputSequence` does not allocate until more are reported.
    d.reported.reserve (64);
    // The instance stays active across runs and is deactivated only in the destructor.
    lilv_instance_activate (d.instance);
}

// The instance is deactivated and freed before the world, because the plugin data it was made from
// belongs to the world. The world can exist even when instantiation failed.
Lv2Host::~Lv2Host()
{
    if (impl->instance != nullptr)
    {
        lilv_instance_deactivate (impl->instance);
        lilv_instance_free (impl->instance);
    }

    if (impl->world != nullptr)
        lilv_world_free (impl->world);
}

bool Lv2Host::isLoaded() const
{
    return impl->instance != nullptr;
}

const std::string& Lv2Host::getError() const
{
    return impl->error;
}

// With a full queue the message is dropped. An unknown identifier queues a Set of property 0.
void Lv2Host::queueParameter (const std::string& identifier, float value)
{
    if (impl->queued == impl->queue.size())
        return;

    impl->queue[impl->queued++] = { QueuedMessage::Kind::setFloat, impl->parameterUrid (identifier), value,
                                    0 };
}

// Like `queueParameter`, but forges the value as an Int atom.
void Lv2Host::queueParameterAsInteger (const std::string& identifier, std::int32_t value)
{
    if (impl->queued == impl->queue.size())
        return;

    impl->queue[impl->queued++] = { QueuedMessage::Kind::setInteger, impl->parameterUrid (identifier), 0.0f,
                                    value };
}

// An empty identifier queues a Get of every parameter. An identifier outside the known list is
// mapped as "pluginUri:identifier", which adds a URID and so can allocate, unlike the set calls.
void Lv2Host::queuePatchGet (const std::string& identifier)
{
    if (impl->queued == impl->queue.size())
        return;

    auto property = identifier.empty() ? LV2_URID { 0 } : impl->parameterUrid (identifier);

    if (! identifier.empty() && property == 0)
        property = impl->urids.map ((impl->pluginUri + ":" + identifier).c_str());

    impl->queue[impl->queued++] = { QueuedMessage::Kind::get, property, 0.0f, 0 };
}

// Forges the queued messages, resets the output space, connects every port, runs, then reads the
// replies. Reconnecting on each run applies the connected flags per run and picks up the current
// addresses of `input` and `output`.
void Lv2Host::run (int frames, bool inputConnected, bool outputConnected)
{
    auto& d = *impl;

    if (d.instance == nullptr)
        return;

    d.writeInputSequence();
    d.prepareOutputSequence();

    for (std::uint32_t i = 0; i < d.portKinds.size(); ++i)
    {
        void* location = nullptr;
        // For non-audio ports -1 becomes a huge index, but it is used only in the audio cases.
        const auto channel = static_cast<std::size_t> (d.audioChannelOfPort[i]);

        switch (d.portKinds[i])
        {
            case PortKind::audioInput:
                // Passing null here is how an audio channel is left unconnected for this run.
                location = inputConnected ? input[channel].data() : nullptr;
                break;
            case PortKind::audioOutput:
                location = outputConnected ? output[channel].data() : nullptr;
                break;
            case PortKind::atomInput:
                location = d.atomIn.data();
                break;
            case PortKind::atomOutput:
                location = d.atomOut.data();
                break;
            case PortKind::controlInput:
            case PortKind::controlOutput:
                // Control inputs and outputs alike use their port's slot in `controlValues`; the
                // plug-in writes output values there.
                location = &d.controlValues[i];
                break;
            case PortKind::other:
                break;
        }

        // Ports of kind `other` are connected to null.
        lilv_instance_connect_port (d.instance, i, location);
    }

    lilv_instance_run (d.instance, static_cast<std::uint32_t> (frames));
    d.readOutputSequence();
}

// Captures the instance's state, with `portValue` supplying the control inputs, and writes it as
// Turtle under a fixed subject URI. It returns an empty string when no instance is loaded or any
// step fails.
std::string Lv2Host::saveState()
{
    auto& d = *impl;

    if (d.instance == nullptr)
        return {};

    auto* state = lilv_state_new_from_instance (d.plugin, d.instance, &d.mapFeatureData, nullptr, nullptr,
                                                nullptr, nullptr, Impl::portValue, &d,
                                                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, d.features.data());

    if (state == nullptr)
        return {};

    char* text = lilv_state_to_string (d.world, &d.mapFeatureData, &d.unmapFeatureData, state,
                                       "urn:ruzo-test:state", nullptr);
    // The text was allocated by lilv, so it is released with `lilv_free`.
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

// Parses the Turtle into a lilv state and restores it, with port values written through
// `setPortValue`. It returns true once parsing succeeds, whatever the restore does.
bool Lv2Host::restoreState (const std::string& text)
{
    auto& d = *impl;

    if (d.instance == nullptr)
        return false;

    auto* state = lilv_state_new_from_string (d.world, &d.mapFeatureData, text.c_str());

    if (state == nullptr)
        return false;

    lilv_state_restore (state, d.instance, Impl::setPortValue, &d, 0, d.features.data());
    lilv_state_free (state);
    return true;
}

// Restores the first related preset whose rdfs:label equals `label` exactly. It stops at that
// first match even if no state can be built from it, and then returns false.
bool Lv2Host::applyPreset (const std::string& label)
{
    auto& d = *impl;

    if (d.instance == nullptr)
        return false;

    auto* presetClass = lilv_new_uri (d.world, LV2_PRESETS__Preset);
    auto* labelPredicate = lilv_new_uri (d.world, LILV_NS_RDFS "label");
    auto* presets = lilv_plugin_get_related (d.plugin, presetClass);
    bool applied = false;

    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        // The preset's own data is loaded before its label is read.
        lilv_world_load_resource (d.world, preset);
        auto* presetLabel = lilv_world_get (d.world, preset, labelPredicate, nullptr);
        const bool matches = presetLabel != nullptr && label == lilv_node_as_string (presetLabel);
        lilv_node_free (presetLabel);

        if (! matches)
            continue;

        if (auto* state = lilv_state_new_from_world (d.world, &d.mapFeatureData, preset))
        {
            lilv_state_restore (state, d.instance, Impl::setPortValue, &d, 0, d.features.data());
            lilv_state_free (state);
            applied = true;
        }

        break;
    }

    lilv_nodes_free (presets);
    lilv_node_free (labelPredicate);
    lilv_node_free (presetClass);
    return applied;
}

namespace
{
/** The one value of `subject predicate ?`, or null. The caller frees it. */
LilvNode* valueOf (LilvWorld* world, const LilvNode* subject, const char* predicate)
{
    auto* predicateNode = lilv_new_uri (world, predicate);
    auto* value = lilv_world_get (world, subject, predicateNode, nullptr);
    lilv_node_free (predicateNode);
    return value;
}

// Returns an empty string when there is no value.
std::string stringOf (LilvWorld* world, const LilvNode* subject, const char* predicate)
{
    auto* node = valueOf (world, subject, predicate);
    std::string text = node != nullptr ? lilv_node_as_string (node) : "";
    lilv_node_free (node);
    return text;
}

// Returns NaN when there is no value, so a missing minimum, maximum or default differs from 0.
float numberOf (LilvWorld* world, const LilvNode* subject, const char* predicate)
{
    auto* node = valueOf (world, subject, predicate);
    const auto number = node != nullptr ? lilv_node_as_float (node) : std::nanf ("");
    lilv_node_free (node);
    return number;
}
} // namespace

// Lists each object of the plug-in's patch:writable. The identifier is the URI with "pluginUri:"
// removed: "urn:x:mix" under plug-in "urn:x" gives "mix". URIs without that prefix are kept whole.
std::vector<TurtleParameter> Lv2Host::describedParameters() const
{
    auto& d = *impl;
    std::vector<TurtleParameter> described;

    if (d.plugin == nullptr)
        return described;

    auto* writable = lilv_new_uri (d.world, LV2_PATCH__writable);
    auto* scalePoint = lilv_new_uri (d.world, LV2_CORE__scalePoint);
    auto* portProperty = lilv_new_uri (d.world, LV2_CORE__portProperty);
    auto* enumeration = lilv_new_uri (d.world, LV2_CORE__enumeration);
    auto* nodes = lilv_world_find_nodes (d.world, lilv_plugin_get_uri (d.plugin), writable, nullptr);
    const auto prefix = d.pluginUri + ":";

    LILV_FOREACH (nodes, i, nodes)
    {
        const auto* node = lilv_nodes_get (nodes, i);
        TurtleParameter parameter;
        const std::string uri = lilv_node_as_uri (node);
        // `rfind (prefix, 0) == 0` tests whether the URI starts with the prefix.
        parameter.identifier = uri.rfind (prefix, 0) == 0 ? uri.substr (prefix.size()) : uri;
        parameter.label = stringOf (d.world, node, LILV_NS_RDFS "label");
        parameter.minimum = numberOf (d.world, node, LV2_CORE__minimum);
        parameter.maximum = numberOf (d.world, node, LV2_CORE__maximum);
        parameter.defaultValue = numberOf (d.world, node, LV2_CORE__default);
        parameter.unit = stringOf (d.world, node, LV2_UNITS__unit);
        parameter.valueType = stringOf (d.world, node, LILV_NS_RDFS "range");
        // True when the node has lv2:portProperty lv2:enumeration.
        parameter.isEnumeration = lilv_world_ask (d.world, node, portProperty, enumeration);

        // Each scale point becomes a pair of its rdfs:label and rdf:value; the value is NaN when
        // absent.
        auto* points = lilv_world_find_nodes (d.world, node, scalePoint, nullptr);
        LILV_FOREACH (nodes, j, points)
        {
            const auto* point = lilv_nodes_get (points, j);
            parameter.scalePoints.emplace_back (stringOf (d.world, point, LILV_NS_RDFS "label"),
                                                numberOf (d.world, point, LILV_NS_RDF "value"));
        }
        lilv_nodes_free (points);

        described.push_back (parameter);
    }

    lilv_nodes_free (nodes);
    lilv_node_free (enumeration);
    lilv_node_free (portProperty);
    lilv_node_free (scalePoint);
    lilv_node_free (writable);
    return described;
}

// Lists the ports that are atom ports, have the requested direction, and support patch:Message.
std::vector<std::string> Lv2Host::patchMessagePorts (bool inputs) const
{
    auto& d = *impl;
    std::vector<std::string> symbols;

    if (d.plugin == nullptr)
        return symbols;

    auto* atomPort = lilv_new_uri (d.world, LV2_ATOM__AtomPort);
    auto* direction = lilv_new_uri (d.world, inputs ? LV2_CORE__InputPort : LV2_CORE__OutputPort);
    auto* patchMessage = lilv_new_uri (d.world, LV2_PATCH__Message);

    for (std::uint32_t index = 0; index < lilv_plugin_get_num_ports (d.plugin); ++index)
    {
        const auto* port = lilv_plugin_get_port_by_index (d.plugin, index);

        if (lilv_port_is_a (d.plugin, port, atomPort) && lilv_port_is_a (d.plugin, port, direction)
            && lilv_port_supports_event (d.plugin, port, patchMessage))
            symbols.emplace_back (lilv_node_as_string (lilv_port_get_symbol (d.plugin, port)));
    }

    lilv_node_free (patchMessage);
    lilv_node_free (direction);
    lilv_node_free (atomPort);
    return symbols;
}

// One label per related preset, in lilv's order. The label is empty when none is found in the
// loaded data.
std::vector<std::string> Lv2Host::presetLabels() const
{
    auto& d = *impl;
    std::vector<std::string> labels;

    if (d.plugin == nullptr)
        return labels;

    auto* presetClass = lilv_new_uri (d.world, LV2_PRESETS__Preset);
    auto* presets = lilv_plugin_get_related (d.plugin, presetClass);

    LILV_FOREACH (nodes, i, presets)
    labels.push_back (stringOf (d.world, lilv_nodes_get (presets, i), LILV_NS_RDFS "label"));

    lilv_nodes_free (presets);
    lilv_node_free (presetClass);
    return labels;
}

// Looks up the identifier's URID in the reported table. It returns false when that property was
// never reported, or not since `forgetReportedValues`.
bool Lv2Host::reportedValue (const std::string& identifier, float& value) const
{
    const auto urid = impl->parameterUrid (identifier);

    for (const auto& report : impl->reported)
        if (report.property == urid)
        {
            value = report.value;
            return true;
        }

    return false;
}

// Unmaps the stored atom type, for example the atom Float URI. It returns empty when nothing was
// reported for the identifier.
std::string Lv2Host::reportedValueType (const std::string& identifier) const
{
    const auto urid = impl->parameterUrid (identifier);

    for (const auto& report : impl->reported)
        if (report.property == urid)
        {
            const auto* uri = impl->urids.unmap (report.type);
            return uri != nullptr ? uri : "";
        }

    return {};
}

// Null when no instance is loaded.
void* Lv2Host::instanceHandle() const
{
    return impl->instance != nullptr ? lilv_instance_get_handle (impl->instance) : nullptr;
}

// Clears the table only; `reportsInLastRun` keeps its count.
void Lv2Host::forgetReportedValues()
{
    impl->reported.clear();
}

// Reset at the start of each `readOutputSequence`, so it reflects only the most recent run.
std::size_t Lv2Host::reportsInLastRun() const
{
    return impl->reportsInLastRun;
}

} // namespace ruzo::test
