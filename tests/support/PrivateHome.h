#pragma once

// JUCE's LV2 hosting also reads ~/.lv2, where an installed copy of Ruzo would shadow the bundle under
// test; tests that host the LV2 run with a HOME of their own, set before anything looks at it.

#include <stdlib.h>
#include <unistd.h>

namespace ruzo::test
{

struct PrivateHome
{
    PrivateHome()
    {
        if (mkdtemp (folder) != nullptr)
            setenv ("HOME", folder, 1);
    }

    ~PrivateHome() { rmdir (folder); }

    PrivateHome (const PrivateHome&) = delete;
    PrivateHome& operator= (const PrivateHome&) = delete;

    char folder[32] = "/tmp/ruzo-lv2-home-XXXXXX";
};

} // namespace ruzo::test
