#pragma once

// The command line of ruzo-render: what the user asked for, checked for form but not yet against
// the plug-in or the files.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tamarind::render
{

/** Every failure the user can cause or fix: reported as one line, exit code 2, nothing written. */
struct UserError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

enum class SampleFormat
{
    int16,
    int24,
    float32
};

struct Options
{
    std::string input;
    std::string output;

    std::string program;
    bool programGiven = false; ///< an empty name is still a name, and refused as unknown
    std::vector<std::pair<std::string, std::string>> sets;
    std::string stateFile;
    std::string saveStateFile;
    std::string spectrumFile;
    std::string pluginBundle;
    std::string demoDirectory = "out";

    int blockSize = 512;
    double tailSeconds = 0.5;
    std::optional<SampleFormat> sampleFormat; ///< none: OUT keeps IN's
    bool noDither = false;

    bool bypass = false;
    std::optional<bool> highQuality; ///< none: whatever the settings above leave
    bool listPrograms = false;
    bool listParameters = false;
    bool quiet = false;
    bool help = false;
    bool version = false;

    bool changesSettings() const
    {
        return programGiven || ! sets.empty() || ! stateFile.empty() || bypass || highQuality.has_value();
    }
};

/** Throws UserError for anything malformed: unknown options, missing values, bad numbers. */
Options parseOptions (const std::vector<std::string>& arguments);

/** Refuses more than one of OUT, --spectrum and --save-state on standard output. */
void checkOneStandardOutput (const Options& options);

std::string usageText();

const char* sampleFormatName (SampleFormat format);

} // namespace tamarind::render
