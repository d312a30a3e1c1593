#pragma once

#include <cstring>
#include <map>
#include <optional>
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

/** The options every hosted benchmark takes: `--bundle=PATH`, `--seconds=S` (how long each case
    is measured) and `--warm-up-seconds=S`; an option not given leaves the program's own choice. */
struct HostedRunOptions
{
    std::optional<std::string> bundle;
    std::optional<double> seconds;
    std::optional<double> warmUpSeconds;
};

inline HostedRunOptions takeHostedRunOptions (int& argc, char** argv)
{
    auto values = takeOwnOptions (argc, argv, { "--bundle=", "--seconds=", "--warm-up-seconds=" });
    HostedRunOptions options;

    if (! values["--bundle="].empty())
        options.bundle = values["--bundle="];

    if (! values["--seconds="].empty())
        options.seconds = std::stod (values["--seconds="]);

    if (! values["--warm-up-seconds="].empty())
        options.warmUpSeconds = std::stod (values["--warm-up-seconds="]);

    return options;
}

} // namespace ruzo::bench
