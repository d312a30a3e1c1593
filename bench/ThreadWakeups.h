#pragma once

// Counting a process's threads' wake-ups and CPU time from /proc: voluntary context switches (each
// one a wait that ended) and the time on a CPU from schedstat, read before and after a stretch of
// time, and reported per thread, the host's threads and its audio thread apart from the module's.

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace ruzo::bench
{

struct ThreadCounters
{
    std::string name;
    long long wakeUps = 0;     // voluntary context switches
    long long preemptions = 0; // involuntary ones
    long long cpuNanoseconds = 0;
};

inline std::string firstLine (const std::string& path)
{
    std::ifstream file (path);
    std::string line;
    std::getline (file, line);
    return line;
}

inline long long statusField (const std::string& statusPath, const char* field)
{
    std::ifstream file (statusPath);
    std::string line;

    while (std::getline (file, line))
        if (line.rfind (field, 0) == 0)
            return std::atoll (line.c_str() + std::strlen (field));

    return 0;
}

inline std::map<int, ThreadCounters> readThreads()
{
    std::map<int, ThreadCounters> threads;
    auto* folder = opendir ("/proc/self/task");

    if (folder == nullptr)
        return threads;

    while (auto* entry = readdir (folder))
    {
        const int tid = std::atoi (entry->d_name);

        if (tid <= 0)
            continue;

        const auto base = std::string ("/proc/self/task/") + entry->d_name;
        ThreadCounters counters;
        counters.name = firstLine (base + "/comm");
        counters.wakeUps = statusField (base + "/status", "voluntary_ctxt_switches:");
        counters.preemptions = statusField (base + "/status", "nonvoluntary_ctxt_switches:");
        counters.cpuNanoseconds = std::atoll (firstLine (base + "/schedstat").c_str());
        threads[tid] = counters;
    }

    closedir (folder);
    return threads;
}

/** The threads that are not the host's: those that appeared after `hostThreads` was taken, but the
    audio thread. */
inline void report (const char* moment, const std::map<int, ThreadCounters>& before,
                    const std::map<int, ThreadCounters>& after, const std::set<int>& hostThreads,
                    int audioTid, double seconds)
{
    std::printf ("\n%s (%.0f s)\n", moment, seconds);
    std::printf ("  %-18s %7s %12s %10s %9s\n", "thread", "tid", "wake-ups/s", "preempt/s", "% core");
    double moduleWakeUps = 0.0;
    double moduleCpu = 0.0;

    for (const auto& [tid, end] : after)
    {
        const auto start = before.find (tid);

        if (start == before.end())
            continue;

        const double wakeUps = static_cast<double> (end.wakeUps - start->second.wakeUps) / seconds;
        const double preemptions =
            static_cast<double> (end.preemptions - start->second.preemptions) / seconds;
        const double cpu =
            100.0 * static_cast<double> (end.cpuNanoseconds - start->second.cpuNanoseconds) / (seconds * 1e9);
        const bool isHost = hostThreads.count (tid) != 0;
        const bool isAudio = tid == audioTid;
        const char* owner = isAudio ? "host audio" : isHost ? "host" : "module";
        std::printf ("  %-18s %7d %12.1f %10.1f %9.4f  %s\n", end.name.c_str(), tid, wakeUps, preemptions,
                     cpu, owner);

        if (! isHost && ! isAudio)
        {
            moduleWakeUps += wakeUps;
            moduleCpu += cpu;
        }
    }

    std::printf ("  module's threads together: %.1f wake-ups/s, %.4f %% of a core\n", moduleWakeUps,
                 moduleCpu);
}

} // namespace ruzo::bench
