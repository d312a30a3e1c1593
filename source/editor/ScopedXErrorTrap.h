#pragma once

// Compiled into the build's patched copy of JUCE's Linux windowing code (cmake/RuzoJuce.cmake), for
// the requests it makes about windows that may be gone by the time the X server reads them: the
// window that holds the input focus (any window of the display) and its parents, or the editor's
// own window once the host has destroyed the window it was embedded in.

#include <X11/Xlib.h>

namespace tamarind::ui
{

/** While it lives, X errors caused on one display connection (the plug-in's own) are kept from the
    process's X error handler, even those of earlier requests that come in meanwhile: in a host that
    handler is the host's, and GTK hosts end the process on any error. Errors on any other
    connection still reach it. On leaving, the trap waits until
    the server has answered every request made meanwhile (so that the errors of requests without a
    reply are in), then puts back exactly the handler it found. Traps nest. Used on the thread that
    holds the display's lock.

    `Symbols` is JUCE's table of the X functions it loads at run time; only its error-handler setter
    and its XSync are used. */
template <typename Symbols>
class ScopedXErrorTrap
{
public:
    explicit ScopedXErrorTrap (Display* trappedDisplay)
        : display (trappedDisplay)
        , outer (innermost)
    {
        innermost = this;
        previous = Symbols::getInstance()->xSetErrorHandler (&noteError);
    }

    ~ScopedXErrorTrap()
    {
        auto* x = Symbols::getInstance();
        x->xSync (display, False);
        x->xSetErrorHandler (previous);
        innermost = outer;
    }

    ScopedXErrorTrap (const ScopedXErrorTrap&) = delete;
    ScopedXErrorTrap& operator= (const ScopedXErrorTrap&) = delete;

    bool caughtErrors() const { return errors > 0; }

private:
    static int noteError (Display* errorDisplay, XErrorEvent* error)
    {
        const ScopedXErrorTrap* outermost = nullptr;

        for (auto* trap = innermost; trap != nullptr; trap = trap->outer)
        {
            if (trap->display == errorDisplay)
            {
                ++trap->errors;
                return 0;
            }

            outermost = trap;
        }

        // Another connection's error: what the handler found by the first trap would have done.
        const auto hosts = outermost != nullptr ? outermost->previous : nullptr;
        return hosts != nullptr ? hosts (errorDisplay, error) : 0;
    }

    static inline ScopedXErrorTrap* innermost = nullptr;

    Display* const display;
    ScopedXErrorTrap* const outer;
    XErrorHandler previous = nullptr;
    int errors = 0;
};

} // namespace tamarind::ui
