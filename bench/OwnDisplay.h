#pragma once

#include "VirtualDisplay.h"

#include <iostream>

namespace ruzo::bench
{

/** Runs a benchmark program's body on an X server of its own: started before anything opens the
    display, and outliving everything the body does with it. */
template <typename Body>
int runOnOwnDisplay (Body&& body)
{
    ruzo::test::VirtualDisplay display;

    if (! display.isRunning())
    {
        std::cerr << "No display: " << display.getError() << "\n";
        return 1;
    }

    return body (display);
}

} // namespace ruzo::bench
