#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace ruzo::bench
{

/** Takes a program's own `--name=value` options (the names given with their "=") out of the
    arguments, so that Google Benchmark sees only its own; returns the values by name. */
inline std::map<std::string, std::string> takeOwnOptions (int& argc, char** argv,
                                                          const std::vector<std::string>& names)
{
    std::map<std::string, std::string> values;
    int kept = 1;

    for (int i = 1; i < argc; ++i)
    {
        bool taken = false;

        for (const auto& name : names)
        {
            if (std::strncmp (argv[i], name.c_str(), name.size()) == 0)
            {
                values[name] = argv[i] + name.size();
                taken = true;
            }
        }

        if (! taken)
            argv[kept++] = argv[i];
    }

    argc = kept;
    return values;
}

} // namespace ruzo::bench
