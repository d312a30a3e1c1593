// Ruzo.lv2's editor as an LV2 host that embeds it in a window of its own sees it, on an X server of
// the test's own: the embedded window's size hints carry the editor's smallest and largest size,
// and a size asked through the LV2 UI resize interface is held to them.

#include "Lv2Host.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int smallestWidth = 1100;
constexpr int smallestHeight = 760;
constexpr int largestWidth = 1600;
constexpr int largestHeight = 1100;

/** The editor of a running plug-in, instantiated from the bundle's library as a host does. */
struct Lv2Editor
{
    /** With a host scale above 0, the host also passes it as `ui:scaleFactor` and offers the
        plug-in's window a resize function, as hosts that scale their widgets do. */
    explicit Lv2Editor (ruzo::test::Lv2Host& plugin, ::Window parent, float hostScale = 0.0f)
        : scale (hostScale)
    {
        const auto bundle = std::string (RUZO_LV2_BUNDLE) + "/";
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
        handle = descriptor->instantiate (descriptor, RUZO_LV2_URI, bundle.c_str(), writeNothing, nullptr,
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

struct WindowSize
{
    int width = 0;
    int height = 0;
};

WindowSize sizeOf (Display* display, ::Window window)
{
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, window, &attributes);
    return { attributes.width, attributes.height };
}

XSizeHints hintsOf (Display* display, ::Window window)
{
    XSizeHints hints {};
    long supplied = 0;
    XGetWMNormalHints (display, window, &hints, &supplied);
    return hints;
}

bool hasLimits (const XSizeHints& hints)
{
    return (hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0;
}
} // namespace

TEST (Lv2EditorSize, HostsReadTheSizeRangeAndResizeRequestsAreHeldToIt)
{
    ruzo::test::VirtualDisplay server;
    ASSERT_TRUE (server.isRunning()) << server.getError();

    Display* display = XOpenDisplay (server.getName().c_str());
    ASSERT_NE (display, nullptr);
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1700, 1200, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    {
        ruzo::test::Lv2Host plugin (RUZO_LV2_BUNDLE, RUZO_LV2_URI, 48000.0, 512);
        ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();

        Lv2Editor editor (plugin, parent);
        ASSERT_NE (editor.handle, nullptr) << dlerror();
        ASSERT_NE (editor.window, 0u);
        ASSERT_NE (editor.resize, nullptr) << "no LV2 UI resize interface";

        // Once the editor has opened and painted, its window says what it allows.
        EXPECT_TRUE (editor.idleUntil ([&] { return hasLimits (hintsOf (display, editor.window)); }));

        const auto opened = sizeOf (display, editor.window);
        EXPECT_EQ (opened.width, 1280);
        EXPECT_EQ (opened.height, 820);

        auto hints = hintsOf (display, editor.window);
        EXPECT_EQ (hints.min_width, smallestWidth);
        EXPECT_EQ (hints.min_height, smallestHeight);
        EXPECT_EQ (hints.max_width, largestWidth);
        EXPECT_EQ (hints.max_height, largestHeight);

        struct Case
        {
            int width;
            int height;
            WindowSize expected;
        };

        const Case cases[] = { { 1400, 900, { 1400, 900 } },
                               { 2000, 1500, { largestWidth, largestHeight } },
                               { 500, 300, { smallestWidth, smallestHeight } },
                               { 1700, 800, { largestWidth, 800 } } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
            EXPECT_EQ (editor.resize->ui_resize (editor.handle, c.width, c.height), 0);

            EXPECT_TRUE (editor.idleUntil (
                [&]
                {
                    const auto size = sizeOf (display, editor.window);
                    return size.width == c.expected.width && size.height == c.expected.height;
                }))
                << sizeOf (display, editor.window).width << " x " << sizeOf (display, editor.window).height;

            // The limits survive every size change.
            hints = hintsOf (display, editor.window);
            EXPECT_TRUE (hasLimits (hints));
            EXPECT_EQ (hints.min_width, smallestWidth);
            EXPECT_EQ (hints.max_height, largestHeight);
        }
    }

    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}

// A host that scales its widgets by one and a half and says so through ui:scaleFactor: the window
// opens at the designed size times 1.5, and its size range and the sizes it takes scale with it.
TEST (Lv2EditorSize, AtAHostScaleTheSizeRangeScalesWithIt)
{
    ruzo::test::VirtualDisplay server;
    ASSERT_TRUE (server.isRunning()) << server.getError();

    Display* display = XOpenDisplay (server.getName().c_str());
    ASSERT_NE (display, nullptr);
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1900, 1200, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    {
        ruzo::test::Lv2Host plugin (RUZO_LV2_BUNDLE, RUZO_LV2_URI, 48000.0, 512);
        ASSERT_TRUE (plugin.isLoaded()) << plugin.getError();

        Lv2Editor editor (plugin, parent, 1.5f);
        ASSERT_NE (editor.handle, nullptr) << dlerror();
        ASSERT_NE (editor.resize, nullptr) << "no LV2 UI resize interface";

        EXPECT_TRUE (editor.idleUntil (
            [&]
            {
                const auto hints = hintsOf (display, editor.window);
                return hasLimits (hints) && hints.min_width == 1650;
            }));

        const auto opened = sizeOf (display, editor.window);
        EXPECT_EQ (opened.width, 1920);
        EXPECT_EQ (opened.height, 1230);

        const auto hints = hintsOf (display, editor.window);
        EXPECT_EQ (hints.min_width, 1650);
        EXPECT_EQ (hints.min_height, 1140);
        EXPECT_EQ (hints.max_width, 2400);
        EXPECT_EQ (hints.max_height, 1650);

        struct Case
        {
            int width;
            int height;
            WindowSize expected;
        };

        const Case cases[] = { { 2100, 1350, { 2100, 1350 } },
                               { 4000, 3000, { 2400, 1650 } },
                               { 500, 300, { 1650, 1140 } } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
            EXPECT_EQ (editor.resize->ui_resize (editor.handle, c.width, c.height), 0);
            EXPECT_TRUE (editor.idleUntil (
                [&]
                {
                    const auto size = sizeOf (display, editor.window);
                    return size.width == c.expected.width && size.height == c.expected.height;
                }))
                << sizeOf (display, editor.window).width << " x " << sizeOf (display, editor.window).height;
        }
    }

    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}
