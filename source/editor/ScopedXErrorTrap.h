#pragma once

// Compiled into the build's patched copy of JUCE's Linux windowing code
// (patches/juce-7.0.5/focus-requests-trap-x-errors.patch), for the requests it makes about windows
// that may be gone by the time the X server reads them: the window that holds the input focus (any
// window of the display) and its parents, or the editor's own window once the host has destroyed the
// window it was embedded in.

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <dlfcn.h>

// Xlib's wire form of an error, only passed through here (its header's macros are best kept out of
// JUCE's code).
struct _xError;

namespace tamarind::ui
{

/** Keeps the X errors of one display connection from the process's error handler while traps on
    that connection are open.

    The process's handler is the host's (GTK hosts end the process on any error), and it is one
    for all threads: swapping it for the time of a request races with any other thread that swaps
    it too, as GTK's own error traps do, and can leave the host with a handler of ours that outlives
    the plug-in. So the handler is never touched. Instead Xlib's hook for a connection's extensions
    is used: every error that arrives while a reply is awaited on a connection is offered to that
    connection's extensions first, and one that takes it keeps it from the handler. The connection
    gets a nameless extension of ours whose hook takes errors while a trap is open on it, and which
    forgets the connection when it closes. */
class DisplayErrorFilter
{
public:
    /** Opens a trap on the connection; false if Xlib's extension calls are not to be had, or too
        many connections are filtered, in which case errors go their usual way. */
    static bool open (Display* display)
    {
        auto* slot = slotFor (display);

        if (slot == nullptr)
            return false;

        slot->openTraps.fetch_add (1, std::memory_order_relaxed);
        return true;
    }

    static void close (Display* display)
    {
        if (auto* slot = findSlot (display))
            slot->openTraps.fetch_sub (1, std::memory_order_relaxed);
    }

    /** Errors the filter has kept from the handler on this connection so far. */
    static long keptErrors (Display* display)
    {
        const auto* slot = findSlot (display);
        return slot != nullptr ? slot->keptErrors.load (std::memory_order_relaxed) : 0;
    }

private:
    struct Slot
    {
        std::atomic<Display*> display { nullptr };
        std::atomic<int> openTraps { 0 };
        std::atomic<long> keptErrors { 0 };
    };

    // Plug-in windows use one connection per module; a few spare places cost nothing.
    static constexpr std::size_t slotCount = 8;

    using ErrorHook = int (*) (Display*, _xError*, XExtCodes*, int*);
    using CloseHook = int (*) (Display*, XExtCodes*);

    struct XlibExtensionCalls
    {
        XExtCodes* (*addExtension) (Display*) = nullptr;
        ErrorHook (*setErrorHook) (Display*, int, ErrorHook) = nullptr;
        CloseHook (*setCloseHook) (Display*, int, CloseHook) = nullptr;

        bool isComplete() const
        {
            return addExtension != nullptr && setErrorHook != nullptr && setCloseHook != nullptr;
        }
    };

    // JUCE loads Xlib at run time rather than linking it, and so does this: from the copy already
    // loaded, never a second one.
    static const XlibExtensionCalls& xlib()
    {
        static const XlibExtensionCalls calls = []
        {
            XlibExtensionCalls found;
            auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);

            if (library == nullptr)
                return found;

            found.addExtension =
                reinterpret_cast<decltype (found.addExtension)> (dlsym (library, "XAddExtension"));
            found.setErrorHook =
                reinterpret_cast<decltype (found.setErrorHook)> (dlsym (library, "XESetError"));
            found.setCloseHook =
                reinterpret_cast<decltype (found.setCloseHook)> (dlsym (library, "XESetCloseDisplay"));
            return found;
        }();

        return calls;
    }

    static std::array<Slot, slotCount>& slots()
    {
        static std::array<Slot, slotCount> all;
        return all;
    }

    static Slot* findSlot (const Display* display)
    {
        for (auto& slot : slots())
            if (slot.display.load (std::memory_order_acquire) == display)
                return &slot;

        return nullptr;
    }

    // Called with the display locked, as every trap is, so one connection is never hooked twice.
    static Slot* slotFor (Display* display)
    {
        if (auto* known = findSlot (display))
            return known;

        const auto& calls = xlib();

        if (! calls.isComplete())
            return nullptr;

        for (auto& slot : slots())
        {
            Display* free = nullptr;

            if (! slot.display.compare_exchange_strong (free, display, std::memory_order_acq_rel))
                continue;

            auto* codes = calls.addExtension (display);

            if (codes == nullptr)
            {
                slot.display.store (nullptr, std::memory_order_release);
                return nullptr;
            }

            calls.setErrorHook (display, codes->extension, &keepErrorWhileTrapped);
            calls.setCloseHook (display, codes->extension, &forgetClosedDisplay);
            return &slot;
        }

        return nullptr;
    }

    static int keepErrorWhileTrapped (Display* display, _xError*, XExtCodes*, int* result)
    {
        auto* slot = findSlot (display);

        if (slot == nullptr || slot->openTraps.load (std::memory_order_relaxed) <= 0)
            return False;

        slot->keptErrors.fetch_add (1, std::memory_order_relaxed);
        *result = 0;
        return True;
    }

    static int forgetClosedDisplay (Display* display, XExtCodes*)
    {
        if (auto* slot = findSlot (display))
        {
            slot->openTraps.store (0, std::memory_order_relaxed);
            slot->display.store (nullptr, std::memory_order_release);
        }

        return 0;
    }
};

/** While it lives, X errors caused on one display connection (the plug-in's own), including those
    of earlier requests that come in meanwhile, are kept from the process's X error handler. Errors
    on any other connection still reach it, and the handler itself is never changed. On leaving,
    the trap waits until the server has answered every request made meanwhile, so that the errors
    of requests without a reply are in while it is still open. Traps nest. Used on the thread that
    holds the display's lock.

    `Symbols` is JUCE's table of the X functions it loads at run time; only its XSync is used. */
template <typename Symbols>
class ScopedXErrorTrap
{
public:
    explicit ScopedXErrorTrap (Display* trappedDisplay)
        : display (trappedDisplay)
        , isOpen (DisplayErrorFilter::open (trappedDisplay))
    {
    }

    ~ScopedXErrorTrap()
    {
        if (! isOpen)
            return;

        Symbols::getInstance()->xSync (display, False);
        DisplayErrorFilter::close (display);
    }

    ScopedXErrorTrap (const ScopedXErrorTrap&) = delete;
    ScopedXErrorTrap& operator= (const ScopedXErrorTrap&) = delete;

private:
    Display* const display;
    const bool isOpen;
};

} // namespace tamarind::ui
