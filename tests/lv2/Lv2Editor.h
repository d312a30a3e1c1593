#pragma once

// The plug-in's LV2 editor as a host makes it: instantiated from the bundle's library, embedded in
// a window of the host's, idled as hosts idle it. No JUCE on the host's side.

#include "Lv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

namespace ruzo::test
{

/** The editor of a running plug-in, instantiated from the bundle's library as a host does. */
struct Lv2Editor
{
    /** With a host scale above 0, the host also passes it as `ui:scaleFactor` and offers the
        plug-in's window a resize function, as hosts that scale their widgets do. */
    Lv2Editor (const std::string& bundlePath, const std::string& pluginUri, Lv2Host& plugin, ::Window parent,
               float hostScale = 0.0f)
        : scale (hostScale)
        , uri (pluginUri)
    {
        const auto bundle = bundlePath + "/";
        library = dlopen ((bundle + "libRuzo.so").c_str(), RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
            return;

        using DescriptorFunction = const LV2UI_Descriptor* (*) (uint32_t);
        const auto descriptorOf = reinterpret_cast<DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));

        if (descriptorOf == nullptr || (descriptor = descriptorOf (0)) == nullptr)
            return;

        features = { LV2_Feature { LV2_URID__map, &map },
                     LV2_Feature { LV2_UI__parent, reinterpret_cast<void*> (parent) },
                     LV2_Feature { LV2_UI__idleInterface, nullptr },
                     LV2_Feature { LV2_INSTANCE_ACCESS_URI, plugin.instanceHandle() },
                     LV2_Feature { LV2_OPTIONS__options, options.data() },
                     LV2_Feature { LV2_UI__resize, &hostResize } };
        options[0] = { LV2_OPTIONS_INSTANCE,
                       0,
                       mapUri (&uris, LV2_UI__scaleFactor),
                       sizeof (float),
                       mapUri (&uris, LV2_ATOM__Float),
                       &scale };

        for (std::size_t i = 0; i < (scale > 0.0f ? features.size() : features.size() - 2); ++i)
            featureList.push_back (&features[i]);

        featureList.push_back (nullptr);

        LV2UI_Widget widget = nullptr;
        handle = descriptor->instantiate (descriptor, uri.c_str(), bundle.c_str(), writeNothing, nullptr,
                                          &widget, featureList.data());
        window = reinterpret_cast<::Window> (widget);

        if (handle != nullptr && descriptor->extension_data != nullptr)
        {
            idle =
                static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
            resize = static_cast<const LV2UI_Resize*> (descriptor->extension_data (LV2_UI__resize));
        }
    }

    ~Lv2Editor()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);

        if (library != nullptr)
            dlclose (library);
    }

    /** Calls the editor's idle function, as a host does between its own events, until `done`
        holds or a generous time has passed. */
    template <typename Condition>
    bool idleUntil (Condition done) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        while (! done())
        {
            if (idle == nullptr || std::chrono::steady_clock::now() > end)
                return false;

            idle->idle (handle);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return true;
    }

    static void writeNothing (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {}

    static int resizeNothing (LV2UI_Feature_Handle, int, int) { return 0; }

    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = *static_cast<std::vector<std::string>*> (handle);

        for (std::size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID> (i + 1);

        uris.emplace_back (uri);
        return static_cast<LV2_URID> (uris.size());
    }

    std::vector<std::string> uris;
    LV2_URID_Map map { &uris, mapUri };
    float scale;
    std::string uri;
    std::array<LV2_Options_Option, 2> options {};
    LV2UI_Resize hostResize { nullptr, resizeNothing };
    std::array<LV2_Feature, 6> features {};
    std::vector<const LV2_Feature*> featureList;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    ::Window window = 0;
    const LV2UI_Idle_Interface* idle = nullptr;
    const LV2UI_Resize* resize = nullptr;
};

} // namespace ruzo::test
