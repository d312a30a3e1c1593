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
    # the same levels to within 0.003 dB. JUCE loads FFTW at run time and falls back to its own FFT
    # where that is missing; see ruzo_load_fftw_by_runtime_name for the name it loads.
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

# The JUCE release every patch in patches/ was written against, and checked on.
set (RUZO_PATCHED_JUCE_VERSION 7.0.5)
get_filename_component (RUZO_JUCE_PATCHES_DIR "${CMAKE_CURRENT_LIST_DIR}/../patches/juce-${RUZO_PATCHED_JUCE_VERSION}" ABSOLUTE)
get_filename_component (RUZO_JUCE_PATCHES_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../source" ABSOLUTE)
option (RUZO_UNTESTED_JUCE "On a JUCE other than the one its patches were written for, build without them" OFF)

# On the JUCE the patches were written for, every one must apply; on any other, the configure stops
# and names them all for review (each patch's header says what it mends), unless RUZO_UNTESTED_JUCE
# builds without any of them. The verdict, the global property RUZO_APPLY_JUCE_PATCHES, is given once
# per configure.
function (ruzo_check_juce_version_for_patches)
    get_property (checked GLOBAL PROPERTY RUZO_JUCE_PATCHES_CHECKED)

    if (checked)
        return ()
    endif ()

    set_property (GLOBAL PROPERTY RUZO_JUCE_PATCHES_CHECKED TRUE)

    if (JUCE_VERSION VERSION_EQUAL RUZO_PATCHED_JUCE_VERSION)
        set_property (GLOBAL PROPERTY RUZO_APPLY_JUCE_PATCHES TRUE)
        return ()
    endif ()

    file (GLOB patches RELATIVE "${RUZO_JUCE_PATCHES_DIR}" "${RUZO_JUCE_PATCHES_DIR}/*.patch")
    list (JOIN patches ", " patches_text)
    set (review "The patches in ${RUZO_JUCE_PATCHES_DIR} were written for JUCE ${RUZO_PATCHED_JUCE_VERSION}, "
                "and this is JUCE ${JUCE_VERSION}. Review whether it still has the faults they mend: "
                "${patches_text}.")

    if (NOT RUZO_UNTESTED_JUCE)
        message (FATAL_ERROR ${review} " To build without them, configure with -DRUZO_UNTESTED_JUCE=ON.")
    endif ()

    message (WARNING ${review} " RUZO_UNTESTED_JUCE is on: building without any of them.")
    set_property (GLOBAL PROPERTY RUZO_APPLY_JUCE_PATCHES FALSE)
endfunction ()

# Writes into the build tree, at `output`, a copy of the installed JUCE file `juce_file` (a path under
# JUCE's modules folder) with the patches named after it (files in RUZO_JUCE_PATCHES_DIR, without
# `.patch`) applied in order, for faults of this JUCE that our build mends without touching Debian's
# files. The patches of one file belong together, so they are applied all or none: each is checked
# with a dry run on a scratch copy before it is applied there, with no fuzz, and the copy is written
# only once all have applied. On the JUCE they were written for, a patch that does not apply stops the
# configure, so that it can never stop applying unnoticed (the fault it mends would come back
# silently). In the patched text, @RUZO_SOURCE_DIR@ stands for our source folder and
# @RUZO_PATCHED_JUCE_DIR@ for the build tree's folder of patched copies, where a copy includes a file
# of ours or another copy. `applied_var` receives the patches applied (empty on an untested JUCE).
function (ruzo_patch_juce_file juce_file output applied_var)
    set (${applied_var} "" PARENT_SCOPE)
    set (installed "${JUCE_MODULES_DIR}/${juce_file}")

    if (NOT EXISTS "${installed}")
        message (FATAL_ERROR "${installed} was not found: is Debian's juce-modules-source installed?")
    endif ()

    ruzo_check_juce_version_for_patches ()
    get_property (apply_patches GLOBAL PROPERTY RUZO_APPLY_JUCE_PATCHES)

    if (NOT apply_patches)
        return ()
    endif ()

    find_program (RUZO_PATCH_PROGRAM patch REQUIRED)

    # CMake reads a file as text: JUCE's CRLF line ends come out as LF, and the patches are written
    # against that text.
    file (READ "${installed}" text)
    string (MD5 scratch_name "${output}")
    set (scratch "${CMAKE_BINARY_DIR}/CMakeFiles/ruzo-juce-patches/${scratch_name}")
    file (WRITE "${scratch}" "${text}")
    set (applied "")

    foreach (name IN LISTS ARGN)
        set (patch_file "${RUZO_JUCE_PATCHES_DIR}/${name}.patch")

        if (NOT EXISTS "${patch_file}")
            message (FATAL_ERROR "${patch_file} was not found.")
        endif ()

        # A dry run first, then the patch itself.
        foreach (pass IN ITEMS --dry-run --quiet)
            execute_process (
                COMMAND "${RUZO_PATCH_PROGRAM}" ${pass} --fuzz=0 --forward --batch --no-backup-if-mismatch
                        --reject-file=- --input=${patch_file} "${scratch}"
                RESULT_VARIABLE result
                OUTPUT_VARIABLE patch_output
                ERROR_VARIABLE patch_output)

            if (NOT result EQUAL 0)
                file (REMOVE "${scratch}")
                message (FATAL_ERROR "JUCE ${JUCE_VERSION}: ${name}.patch does not apply to ${installed} "
                                     "(patches applied before it: ${applied}). The installed file is not "
                                     "the one the patch was written for.\n${patch_output}")
            endif ()
        endforeach ()

        list (APPEND applied "${name}.patch")
        # Re-make the copy when a patch changes.
        set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}")
    endforeach ()

    file (READ "${scratch}" text)
    file (REMOVE "${scratch}")
    string (REPLACE "@RUZO_SOURCE_DIR@" "${RUZO_JUCE_PATCHES_SOURCE_DIR}" text "${text}")
    string (REPLACE "@RUZO_PATCHED_JUCE_DIR@" "${CMAKE_BINARY_DIR}/patched-juce" text "${text}")
    ruzo_write_generated_file ("${output}" "${text}")
    # Reconfigure when the installed file changes (a JUCE update).
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${installed}")

    list (JOIN applied ", " applied_text)
    file (RELATIVE_PATH shown_output "${CMAKE_BINARY_DIR}" "${output}")
    message (STATUS "JUCE patches applied to ${shown_output}: ${applied_text}")
    set (${applied_var} "${applied}" PARENT_SCOPE)
endfunction ()

# Compiles `target`'s copy of a JUCE module from the build tree's patched-juce folder, where patched
# copies of some of its files were written: the module's .cpp includes its files by relative paths,
# so a copy of it beside the patched files finds those first, and the module's installed folder on
# that copy's include path supplies the rest. A module whose patches differ between targets is
# patched in a folder of the target's own, given as a third argument.
function (ruzo_compile_module_beside_patches target module)
    # Several patches may write into one module's folder; its copy is compiled once.
    get_target_property (modules_beside_patches ${target} RUZO_MODULES_BESIDE_PATCHES)

    if (module IN_LIST modules_beside_patches)
        return ()
    endif ()

    set_property (TARGET ${target} APPEND PROPERTY RUZO_MODULES_BESIDE_PATCHES ${module})
    set (module_folder "${JUCE_MODULES_DIR}/${module}")
    set (patched_folder "${CMAKE_BINARY_DIR}/patched-juce/${module}")

    if (ARGC GREATER 2)
        set (patched_folder "${ARGV2}")
    endif ()

    file (READ "${module_folder}/${module}.cpp" module_text)
    ruzo_write_generated_file ("${patched_folder}/${module}.cpp" "${module_text}")
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${module_folder}/${module}.cpp")

    set_source_files_properties ("${module_folder}/${module}.cpp" TARGET_DIRECTORY ${target}
                                 PROPERTIES HEADER_FILE_ONLY TRUE)
    target_sources (${target} PRIVATE "${patched_folder}/${module}.cpp")
    # On the copy alone, so that nothing built against the target sees the module's inner folders.
    set_source_files_properties ("${patched_folder}/${module}.cpp" TARGET_DIRECTORY ${target}
                                 PROPERTIES INCLUDE_DIRECTORIES "${module_folder}")
endfunction ()

# FFTW loaded by its runtime name (patches/juce-7.0.5/fftw-runtime-name.patch). Every target that
# compiles JUCE's juce_dsp module calls this.
function (ruzo_load_fftw_by_runtime_name target)
    set (patched_folder "${CMAKE_BINARY_DIR}/patched-juce/juce_dsp")

    ruzo_patch_juce_file (juce_dsp/frequency/juce_FFT.cpp "${patched_folder}/frequency/juce_FFT.cpp" applied
        fftw-runtime-name)

    if (NOT applied)
        return ()
    endif ()

    ruzo_compile_module_beside_patches (${target} juce_dsp)
endfunction ()

# Patches one file of a JUCE module (`file`, under the module's folder) with `patch` in a folder of
# `target`'s own and compiles the target's copy of the module from there.
function (ruzo_patch_module_file_for_target target module file patch)
    set (patched_folder "${CMAKE_BINARY_DIR}/patched-juce/${target}/${module}")

    ruzo_patch_juce_file (${module}/${file} "${patched_folder}/${file}" applied ${patch})

    if (NOT applied)
        return ()
    endif ()

    ruzo_compile_module_beside_patches (${target} ${module} "${patched_folder}")
endfunction ()

# A wait of no time on a waitable event looks without sleeping (wait-of-no-time-looks.patch).
function (ruzo_look_without_sleeping target)
    ruzo_patch_module_file_for_target (${target} juce_core threads/juce_WaitableEvent.cpp
                                       wait-of-no-time-looks)
endfunction ()

# Idle windows let their timer rest, opaque ones are not cleared (idle-window-timer.patch).
function (ruzo_rest_idle_window_timer target)
    ruzo_patch_module_file_for_target (${target} juce_gui_basics native/juce_linux_Windowing.cpp
                                       idle-window-timer)
endfunction ()

# Focus requests about windows that may be gone are made in an X error trap
# (focus-requests-trap-x-errors.patch).
function (ruzo_trap_x_errors_of_focus_requests target)
    ruzo_patch_module_file_for_target (${target} juce_gui_basics
                                       native/x11/juce_linux_XWindowSystem.cpp
                                       focus-requests-trap-x-errors)
endfunction ()

# The run loop, JUCE's timer thread and the wrappers' own message thread wait for work instead of
# polling (message-loop-waits.patch, timer-thread-rests.patch, message-thread-waits.patch). The VST3
# wrapper's copy includes the patched message thread by its path (vst3-waiting-message-thread.patch);
# the LV2 wrapper finds it first on its include path.
function (ruzo_block_idle_message_loop target lv2_wrapper_target)
    set (patched_folder "${CMAKE_BINARY_DIR}/patched-juce/${target}/juce_events")

    ruzo_patch_juce_file (juce_events/native/juce_linux_Messaging.cpp
                          "${patched_folder}/native/juce_linux_Messaging.cpp" loop_applied
        message-loop-waits)

    ruzo_patch_juce_file (juce_events/timers/juce_Timer.cpp "${patched_folder}/timers/juce_Timer.cpp" timer_applied
        timer-thread-rests)

    if (timer_applied)
        ruzo_compile_module_beside_patches (${target} juce_events "${patched_folder}")
    endif ()

    if (NOT loop_applied)
        return ()
    endif ()

    ruzo_compile_module_beside_patches (${target} juce_events "${patched_folder}")

    set (header "juce_audio_plugin_client/utility/juce_LinuxMessageThread.h")
    set (header_root "${CMAKE_BINARY_DIR}/patched-juce/message-thread")

    ruzo_patch_juce_file ("${header}" "${header_root}/${header}" thread_applied
        message-thread-waits)

    if (NOT thread_applied)
        return ()
    endif ()

    target_include_directories (${lv2_wrapper_target} BEFORE PRIVATE "${header_root}")
endfunction ()
