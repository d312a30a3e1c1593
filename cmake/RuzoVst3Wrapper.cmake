# JUCE 7.0.5's VST3 wrapper copies a bus's channel mapping, which owns a std::vector, on every
# process call (`const auto mapping = map[busIndex];` in setUpInputChannels of juce_VST3Common.h):
# one allocation and one free on the audio thread per block. Later JUCE versions take a reference.
#
# Debian's files stay untouched: at configure time the installed header is read, that one line is
# changed to the by-reference form, and the result is written into the build tree, in a folder that
# comes first on the wrapper's include path (the wrapper includes the header with angle brackets).
# This can go once the JUCE in use takes the reference itself; configure then says so.

function (ruzo_patch_vst3_wrapper wrapper_target)
    set (relative_path "juce_audio_processors/format_types/juce_VST3Common.h")
    set (patched_root "${CMAKE_BINARY_DIR}/patched-juce")

    ruzo_patch_juce_file ("${JUCE_MODULES_DIR}/${relative_path}" "${patched_root}/${relative_path}" applied
        "mapping by reference" "const auto mapping = map[busIndex];" "const auto& mapping = map[busIndex];")

    if (NOT applied)
        message (STATUS "JUCE's VST3 wrapper needs no patch: its channel mapping is not copied per block")
        return ()
    endif ()

    target_include_directories (${wrapper_target} BEFORE PRIVATE "${patched_root}")
    message (STATUS "JUCE's VST3 wrapper: per-block copy of the channel mapping patched out")
endfunction ()
