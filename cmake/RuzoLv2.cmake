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

# JUCE 7.0.5's LV2 wrapper, compiled from a patched copy in the build tree (see
# `ruzo_patch_juce_file`); each patch's header in patches/juce-7.0.5/ says what it mends: unconnected
# ports, every value reported (also on patch:Get), choices reported as atom:Int, resize requests held
# to the editor's limits.
function (ruzo_patch_lv2_wrapper wrapper_target)
    set (wrapper_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp")
    set (patched_source "${CMAKE_BINARY_DIR}/patched-juce/juce_audio_plugin_client_LV2.cpp")

    ruzo_patch_juce_file (juce_audio_plugin_client/LV2/juce_LV2_Client.cpp "${patched_source}" applied
        lv2-unconnected-ports
        lv2-report-every-value
        lv2-choices-as-int
        lv2-resize-held-to-limits)

    if (NOT applied)
        return ()
    endif ()

    # JUCE's own wrapper source is added to every format's target; elsewhere it compiles to nothing.
    set_source_files_properties ("${wrapper_source}" PROPERTIES HEADER_FILE_ONLY TRUE)
    target_sources (${wrapper_target} PRIVATE "${patched_source}")
endfunction ()
