#pragma once

// What a process and its threads cost, as the kernel counts it: CPU time per thread from
// /proc/PID/task/TID/schedstat (nanoseconds on a CPU) and wake-ups from voluntary_ctxt_switches
// (each time a thread slept and was woken again). Read before and after a measured span, the
// difference says what each thread cost in that span, threads started or ended in it included.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ruzo::bench
{

struct ThreadSample
{
    pid_t tid = 0;
    std::string name;
    std::uint64_t cpuNs = 0;
    std::uint64_t wakeUps = 0;
};

inline std::vector<pid_t> threadIds (pid_t process)
{
    std::vector<pid_t> ids;
    const auto folder = "/proc/" + std::to_string (process) + "/task";

    if (auto* dir = opendir (folder.c_str()))
    {
        while (const auto* entry = readdir (dir))
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
                ids.push_back (static_cast<pid_t> (std::stol (entry->d_name)));

        closedir (dir);
    }

    std::sort (ids.begin(), ids.end());
    return ids;
}

/** Every thread of a process as it stands now; a thread that ends while being read is left out. */
inline std::vector<ThreadSample> sampleThreads (pid_t process = getpid())
{
    std::vector<ThreadSample> samples;

    for (const auto tid : threadIds (process))
    {
        const auto folder = "/proc/" + std::to_string (process) + "/task/" + std::to_string (tid) + "/";
        ThreadSample sample;
        sample.tid = tid;

        std::ifstream schedstat (folder + "schedstat");

        if (! (schedstat >> sample.cpuNs))
            continue;

        std::ifstream comm (folder + "comm");
        std::getline (comm, sample.name);

        std::ifstream status (folder + "status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                std::istringstream (line.substr (line.find (':') + 1)) >> sample.wakeUps;

        samples.push_back (sample);
    }

    return samples;
}

/** All CPU time of another process (an X server) so far, its threads together. */
inline std::uint64_t processCpuNs (pid_t process)
{
    std::uint64_t total = 0;

    for (const auto& thread : sampleThreads (process))
        total += thread.cpuNs;

    return total;
}

/** How often another process's threads (an X server's) have slept and been woken so far. */
inline std::uint64_t processWakeUps (pid_t process)
{
    std::uint64_t total = 0;

    for (const auto& thread : sampleThreads (process))
        total += thread.wakeUps;

    return total;
}

/** This process's CPU time so far, every thread together, as the kernel's clock for it counts. */
inline std::uint64_t ownProcessCpuNs()
{
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::uint64_t> (now.tv_sec) * 1000000000u + static_cast<std::uint64_t> (now.tv_nsec);
}

/** One thread's cost over a span: share of one core in percent, wake-ups per second. */
struct ThreadUse
{
    pid_t tid = 0;
    std::string name;
    double corePercent = 0.0;
    double wakeUpsPerSecond = 0.0;
};

/** What each thread present at the span's end cost since `before`; threads that were not there
    yet count from nothing. */
inline std::vector<ThreadUse> usageBetween (const std::vector<ThreadSample>& before,
                                            const std::vector<ThreadSample>& after, double seconds)
{
    std::vector<ThreadUse> uses;

    for (const auto& end : after)
    {
        ThreadSample start;

        for (const auto& candidate : before)
            if (candidate.tid == end.tid)
                start = candidate;

        ThreadUse use;
        use.tid = end.tid;
        use.name = end.name;
        use.corePercent = 100.0 * 1e-9 * static_cast<double> (end.cpuNs - start.cpuNs) / seconds;
        use.wakeUpsPerSecond = static_cast<double> (end.wakeUps - start.wakeUps) / seconds;
        uses.push_back (use);
    }

    return uses;
}

/** The ids of the threads that exist now: taken before a module is loaded, they tell the host's
    threads from those the module starts. */
inline std::set<pid_t> currentThreadIds()
{
    const auto ids = threadIds (getpid());
    return { ids.begin(), ids.end() };
}

} // namespace ruzo::bench
