# JUCE 7.0.5's VST3 wrapper, compiled from patched copies in the build tree (see
# `ruzo_patch_juce_file`); each patch's header in patches/juce-7.0.5/ says what it mends:
#  - vst3-mapping-by-reference.patch: no copy of a bus's channel mapping on every process call;
#  - vst3-host-changes-without-tls.patch: the host's parameter changes are marked without a
#    thread-local flag, whose first touch on each new audio thread is a heap call;
#  - vst3-waiting-message-thread.patch: the module's own message thread, which waits for work (see
#    `ruzo_block_idle_message_loop`), included by its path.
# The hosted heap-call test (tests/e2e/HostedHeapCallTest.cpp) fails if either heap call is back.
function (ruzo_patch_vst3_wrapper wrapper_target)
    set (patched_root "${CMAKE_BINARY_DIR}/patched-juce")
    set (common_header "juce_audio_processors/format_types/juce_VST3Common.h")

    ruzo_patch_juce_file ("${common_header}" "${patched_root}/${common_header}" applied
        vst3-mapping-by-reference)

    if (applied)
        # The wrapper includes the header with angle brackets, so the copy's folder comes first.
        target_include_directories (${wrapper_target} BEFORE PRIVATE "${patched_root}")
    endif ()

    set (wrapper_folder "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3")
    set (wrapper_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
    set (patched_source "${patched_root}/juce_audio_plugin_client_VST3.cpp")

    ruzo_patch_juce_file (juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp "${patched_source}" applied
        vst3-waiting-message-thread
        vst3-host-changes-without-tls)

    if (NOT applied)
        return ()
    endif ()

    # JUCE adds its wrapper source to the target; it is replaced by the patched copy, which finds the
    # wrapper's own `../utility/` includes through the wrapper's folder on the include path.
    set_source_files_properties ("${wrapper_source}" PROPERTIES HEADER_FILE_ONLY TRUE)
    target_sources (${wrapper_target} PRIVATE "${patched_source}")
    target_include_directories (${wrapper_target} PRIVATE "${wrapper_folder}")
endfunction ()
