// Which Ruzo.vst3 ruzo-render loads without --plugin: the search path itself, and the tool run from
// a build folder and from a folder of its own, with a copy of the bundle in a private HOME.

#include "PluginSearch.h"
#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using ruzo::test::runTool;
using ruzo::test::TempDirectory;
using ruzo::test::ToolSetup;
using tamarind::render::firstBundle;
using tamarind::render::pluginSearchPath;

// Relative path from the tool's own folder to the bundle in a build tree; pluginSearchPath joins
// it to the folder it is given, as the first expected entry shows.
constexpr const char* besideTool = "Ruzo_artefacts/Release/VST3/Ruzo.vst3";

// Turns files into full path strings, so EXPECT_EQ compares plain strings and a failure prints
// readable paths.
std::vector<std::string> paths (const std::vector<juce::File>& files)
{
    std::vector<std::string> result;

    for (const auto& file : files)
        result.push_back (file.getFullPathName().toStdString());

    return result;
}

// The expected order is the bundle beside the tool, then .vst3 under HOME, then
// /usr/local/lib/vst3, then /usr/lib/vst3.
TEST (PluginSearch, BesideTheToolThenTheUsersThenTheSystemsFolders)
{
    EXPECT_EQ (paths (pluginSearchPath (juce::File ("/opt/ruzo/bin"), besideTool, "/home/ann")),
               (std::vector<std::string> { "/opt/ruzo/bin/Ruzo_artefacts/Release/VST3/Ruzo.vst3",
                                           "/home/ann/.vst3/Ruzo.vst3", "/usr/local/lib/vst3/Ruzo.vst3",
                                           "/usr/lib/vst3/Ruzo.vst3" }));

    // A HOME that names no folder adds no place, least of all one under the working folder.
    for (const auto* home : { "", "relative/home" })
        EXPECT_EQ (paths (pluginSearchPath (juce::File ("/usr/bin"), besideTool, home)),
                   (std::vector<std::string> { "/usr/bin/Ruzo_artefacts/Release/VST3/Ruzo.vst3",
                                               "/usr/local/lib/vst3/Ruzo.vst3", "/usr/lib/vst3/Ruzo.vst3" }))
            << home;
}

// firstBundle returns the first candidate that exists as a folder. Missing names and plain files
// are passed over, and when none qualifies it returns a default juce::File.
TEST (PluginSearch, FirstFolderWinsAndFilesOrMissingPlacesAreSkipped)
{
    const TempDirectory directory;
    // Maps a name to a path inside the temporary directory, so each case below lists bare names
    // only.
    const auto at = [&] (const char* name) { return juce::File (directory.path (name)); };
    ASSERT_TRUE (at ("first").createDirectory());
    ASSERT_TRUE (at ("second").createDirectory());
    // A plain file rather than a folder, so the case that lists it first shows that a file in an
    // earlier place does not win.
    ASSERT_TRUE (at ("plain-file").replaceWithText ("not a bundle"));

    struct Case
    {
        std::vector<const char*> candidates;
        const char* expected; // nullptr: none found
    };

    const Case cases[] = {
        { { "first", "second" }, "first" },
        { { "missing", "second", "first" }, "second" },
        { { "plain-file", "first" }, "first" },
        { { "missing", "plain-file" }, nullptr },
        { {}, nullptr },
    };

    for (const auto& testCase : cases)
    {
        std::vector<juce::File> candidates;

        for (const auto* name : testCase.candidates)
            candidates.push_back (at (name));

        const auto found = firstBundle (candidates);
        // The cases have no labels, so a failure names the case by its candidate count and first
        // candidate.
        EXPECT_EQ (found, testCase.expected != nullptr ? at (testCase.expected) : juce::File())
            << testCase.candidates.size() << " candidates, first "
            << (testCase.candidates.empty() ? "" : testCase.candidates[0]);
    }
}

/** The tool's --version names the bundle it loaded on its second line. */
std::string loadedFrom (const ruzo::test::ToolRun& run)
{
    // Trailing whitespace is trimmed before the split, so the two-line check below counts only the
    // printed lines.
    const auto lines = juce::StringArray::fromLines (juce::String (run.out).trimEnd());
    const juce::String marker = "loaded from ";
    // Any other shape returns the tool's whole output instead of a path, so a failed EXPECT_EQ
    // shows what was printed.
    return lines.size() == 2 && lines[1].contains (marker)
               ? lines[1].fromLastOccurrenceOf (marker, false, false).toStdString()
               : "(unexpected output) " + run.out + run.err;
}

// True when either system folder of the search path holds a bundle; the tool could then never fail
// to find one.
bool systemHasRuzo()
{
    for (const auto* folder : { "/usr/local/lib/vst3/Ruzo.vst3", "/usr/lib/vst3/Ruzo.vst3" })
        if (juce::File (folder).exists())
            return true;

    return false;
}

TEST (PluginSearch, ToolPrefersItsBuildFolderThenTheUsersCopy)
{
    const TempDirectory directory;
    const auto home = juce::File (directory.path ("home"));
    const auto usersCopy = home.getChildFile (".vst3/Ruzo.vst3");
    // The folder is created first, and the built bundle is copied into it.
    ASSERT_TRUE (usersCopy.createDirectory());
    ASSERT_TRUE (juce::File (RUZO_VST3_BUNDLE).copyDirectoryTo (usersCopy));

    ToolSetup setup;
    // HOME points at the private folder, so the user's real ~/.vst3 plays no part in which bundle
    // is found.
    setup.environment = { "HOME=" + home.getFullPathName().toStdString() };
    const auto fromBuild = runTool ({ "--version" }, setup);
    ASSERT_EQ (fromBuild.exitCode, 0) << fromBuild.err;
    EXPECT_EQ (loadedFrom (fromBuild), juce::File (RUZO_VST3_BUNDLE).getFullPathName().toStdString())
        << "the bundle built beside the tool comes before the user's";

    // The same program outside the build folder: no bundle beside it.
    const auto copiedTool = juce::File (directory.path ("bin/ruzo-render"));
    // The tool is copied out of the build tree, so no bundle lies beside it and the search falls
    // through to the HOME copy.
    ASSERT_TRUE (copiedTool.getParentDirectory().createDirectory());
    ASSERT_TRUE (juce::File (RUZO_RENDER_TOOL).copyFileTo (copiedTool));
    // chmod makes sure the copy can be run.
    ASSERT_EQ (chmod (copiedTool.getFullPathName().toRawUTF8(), 0755), 0);
    setup.tool = copiedTool.getFullPathName().toStdString();

    const auto fromHome = runTool ({ "--version" }, setup);
    ASSERT_EQ (fromHome.exitCode, 0) << fromHome.err;
    EXPECT_EQ (loadedFrom (fromHome), usersCopy.getFullPathName().toStdString());

    if (systemHasRuzo())
        GTEST_SKIP()
            << "Ruzo is installed in /usr/local/lib/vst3 or /usr/lib/vst3: the tool would find it, so "
               "the run that finds none is left out";

    // empty-home is never created, so the HOME entry of the search path names nothing and every
    // place is missing.
    setup.environment = { "HOME=" + directory.path ("empty-home") };
    const auto nowhere = runTool ({ "--version" }, setup);
    EXPECT_EQ (nowhere.exitCode, 2);

    // The error names each place searched, then points at --plugin. The first place joins "bin/"
    // to RUZO_VST3_BUNDLE_BESIDE by string literal concatenation.
    for (const auto& place : { "no Ruzo.vst3 found in " + directory.path ("bin/" RUZO_VST3_BUNDLE_BESIDE),
                               directory.path ("empty-home/.vst3/Ruzo.vst3"),
                               std::string ("/usr/lib/vst3/Ruzo.vst3"), std::string ("--plugin") })
        EXPECT_NE (nowhere.err.find (place), std::string::npos) << place << " in: " << nowhere.err;
}

} // namespace
