# The one JUCE configuration of the project, shared by every build that compiles JUCE's modules: the
# plug-in, the VST3 host library of the tests and tools, and the sanitizer builds. Include it after
# `project ()`; it finds JUCE and the system libraries Debian's JUCE expects to be linked.

find_package (JUCE 7.0.5 CONFIG REQUIRED)
find_package (PkgConfig REQUIRED)
find_package (Threads REQUIRED)

# Debian's JUCE leaves out its bundled image and zlib sources; the system libraries are linked instead.
pkg_check_modules (RUZO_SYSTEM_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib)

# JUCE's headers are included as system headers, so our strict warnings stop at our own code.
foreach (module IN ITEMS juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
                         juce_gui_extra juce_audio_basics juce_audio_formats juce_audio_processors
                         juce_audio_plugin_client juce_dsp)
    if (TARGET ${module})
        set_target_properties (${module} PROPERTIES SYSTEM TRUE)
    endif ()
endforeach ()

# The modules the plug-in and the host library compile (JUCE adds the ones these depend on).
set (RUZO_JUCE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_audio_basics
    juce::juce_audio_processors
    juce::juce_dsp)

add_library (ruzo_juce_config INTERFACE)
target_compile_definitions (ruzo_juce_config INTERFACE
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    # The spectrum's 8192-point transforms (the editor's, and ruzo-render's through the same
    # analysis) run about four times faster on FFTW (GPL, as Ruzo is) than on JUCE's own FFT, with
    # the same levels to within 0.003 dB. JUCE loads libfftw3f.so at run time and falls back to its
    # own FFT where that is missing.
    JUCE_DSP_USE_SHARED_FFTW=1)
target_link_libraries (ruzo_juce_config INTERFACE
    juce::juce_recommended_config_flags
    PkgConfig::RUZO_SYSTEM_LIBS
    ${CMAKE_DL_LIBS}
    Threads::Threads)

# Passes on the include directories `source_target` compiles with, JUCE's and the system's as
# system directories, for targets that use its headers without compiling JUCE's modules again.
function (ruzo_reexport_includes target source_target)
    set (all_directories "$<TARGET_PROPERTY:${source_target},INCLUDE_DIRECTORIES>")
    target_include_directories (${target} SYSTEM INTERFACE "$<FILTER:${all_directories},INCLUDE,^/usr/>")
    target_include_directories (${target} INTERFACE "$<FILTER:${all_directories},EXCLUDE,^/usr/>")
endfunction ()

# Writes a file generated at configure time, but only when its text changes, so that a reconfigure
# does not rebuild what depends on it.
function (ruzo_write_generated_file path text)
    set (previous_text "")

    if (EXISTS "${path}")
        file (READ "${path}" previous_text)
    endif ()

    if (NOT previous_text STREQUAL text)
        file (WRITE "${path}" "${text}")
    endif ()
endfunction ()

# Writes into the build tree a copy of one of JUCE's installed files with small textual changes, for
# faults of this JUCE that our build mends without touching Debian's files. After `installed` and
# `output` come triples: a label, JUCE's text, and the text to put in its place. A change is made only
# where JUCE's text is still found; `applied_var` receives the labels of those made. Nothing is
# written when none is. A missing file stops the configure with a message naming the package.
function (ruzo_patch_juce_file installed output applied_var)
    if (NOT EXISTS "${installed}")
        message (FATAL_ERROR "${installed} was not found: is Debian's juce-modules-source installed?")
    endif ()

    file (READ "${installed}" text)
    set (applied "")
    math (EXPR last "${ARGC} - 1")

    # ARGVn, not ARGN: the texts are C++ and hold semicolons, which a CMake list would split on.
    foreach (label_index RANGE 3 ${last} 3)
        math (EXPR from_index "${label_index} + 1")
        math (EXPR to_index "${label_index} + 2")
        string (FIND "${text}" "${ARGV${from_index}}" position)

        if (NOT position EQUAL -1)
            string (REPLACE "${ARGV${from_index}}" "${ARGV${to_index}}" text "${text}")
            list (APPEND applied "${ARGV${label_index}}")
        endif ()
    endforeach ()

    if (applied)
        ruzo_write_generated_file ("${output}" "${text}")
        # Reconfigure when the installed file changes (a JUCE update).
        set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${installed}")
    endif ()

    set (${applied_var} "${applied}" PARENT_SCOPE)
endfunction ()
