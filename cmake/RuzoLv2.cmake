# The LV2 format of the plug-in.

# Debian's JUCE 7.0.5 defines JucePlugin_LV2URI as the plug-in's name in juce_CheckSettingMacros.h
# (with a #warning) before the generated JuceLV2Defines.h is read, which would give the bundle a
# relative URI that hosts cannot instantiate. Defined for the shared code and every wrapper, the
# real URI wins everywhere.
function (ruzo_set_lv2_uri shared_code_target uri)
    target_compile_definitions (${shared_code_target} PUBLIC "JucePlugin_LV2URI=\"${uri}\"")
endfunction ()

# JUCE 7.0.5 writes the bundle's Turtle files after linking (its own post-build step); ours runs
# next and rewrites what those files get wrong (see FixLv2Turtle.cmake).
function (ruzo_fix_lv2_turtle wrapper_target)
    get_target_property (bundle ${wrapper_target} JUCE_PLUGIN_ARTEFACT_FILE)
    add_custom_command (TARGET ${wrapper_target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=${bundle}" "-DJUCE_VERSION=${JUCE_VERSION}"
                "-DPATCHED_JUCE_VERSION=${RUZO_PATCHED_JUCE_VERSION}" -P "${PROJECT_SOURCE_DIR}/cmake/FixLv2Turtle.cmake"
        VERBATIM)
endfunction ()

# JUCE 7.0.5's LV2 wrapper dereferences the buffers of its audio and atom output ports without a
# check, so a host that leaves one unconnected for a run crashes the plug-in (the audio input is
# copied from a null pointer, the control output is written through one). The wrapper is compiled
# from a copy of JUCE's source made at configure time with those three places checked; Debian's
# files stay untouched. Written for JUCE 7.0.5 (checked on every configure, see
# `ruzo_patch_juce_file`); it can go once the JUCE in use checks these pointers itself.
function (ruzo_patch_lv2_wrapper wrapper_target)
    set (client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp")
    set (wrapper_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp")
    set (patched_source "${CMAKE_BINARY_DIR}/patched-juce/juce_audio_plugin_client_LV2.cpp")

    ruzo_patch_juce_file ("${client_source}" "${patched_source}" applied
        "input"
        "            audio.copyFrom (i, 0, ports.getBufferForAudioInput (i), audio.getNumSamples());"
        "            if (const auto* source = ports.getBufferForAudioInput (i)) audio.copyFrom (i, 0, source, audio.getNumSamples()); else audio.clear (i, 0, audio.getNumSamples());"
        "fill"
        "                    std::fill (ptr, ptr + numSteps, 0.0f);"
        "                    if (ptr != nullptr) std::fill (ptr, ptr + numSteps, 0.0f);"
        "atoms"
        "        forge.setBuffer (reinterpret_cast<char*> (outputData), outputData->atom.size);"
        "        forge.setBuffer (reinterpret_cast<char*> (outputData), outputData != nullptr ? outputData->atom.size : 0);")

    if (NOT applied)
        return ()
    endif ()

    # JUCE's own wrapper source is added to every format's target; elsewhere it compiles to nothing.
    set_source_files_properties ("${wrapper_source}" PROPERTIES HEADER_FILE_ONLY TRUE)
    target_sources (${wrapper_target} PRIVATE "${patched_source}")

    list (JOIN applied ", " applied_text)
    message (STATUS "JUCE's LV2 wrapper: unconnected ports checked (${applied_text})")
endfunction ()
