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

# JUCE 7.0.5's LV2 wrapper is compiled from a copy of JUCE's source made at configure time with the
# changes below; Debian's files stay untouched. Written for JUCE 7.0.5 (checked on every configure,
# see `ruzo_patch_juce_file`); it can go once the JUCE in use does these things itself.
#
# 1. It dereferences the buffers of its audio and atom output ports without a check, so a host that
#    leaves one unconnected for a run crashes the plug-in (the audio input is copied from a null
#    pointer, the control output is written through one). Those three places are checked.
# 2. It reports a parameter to the host only when the value changes, so a host shows zeros (and
#    writes them back when touched) until then. The wrapper marks every parameter for reporting
#    after instantiation and after a state or program is restored, and marks what a patch:Get asks
#    for (one property, or all without one). The marks are the wrapper's own lock-free flags, which
#    the next run turns into patch:Set messages on the control output as it does for changes.
# 3. Its editor window takes any size a host asks for through the LV2 UI resize interface, and
#    fills what the editor cannot cover in black. The request is held to the editor's limits.
# 4. It reports every value as atom:Float. The choices are declared as atom:Int in the Turtle files
#    (FixLv2Turtle.cmake), so their values are reported as atom:Int, as a host reads a property by
#    its declared type. A choice is what JUCE writes scale points for: a discrete parameter of 2 to
#    999 steps that is not a switch.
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
        "        forge.setBuffer (reinterpret_cast<char*> (outputData), outputData != nullptr ? outputData->atom.size : 0);"
        "report marks"
        "    void setValueFromHost (LV2_URID urid, float value) noexcept"
        "    void reportAllToHost() noexcept
    {
        for (size_t index = 0; index < indexToUridMap.size(); ++index)
            stateCache.setBits (index, newClientValue);
    }

    void reportToHost (LV2_URID urid) noexcept
    {
        const auto found = uridToIndexMap.find (urid);

        if (found != uridToIndexMap.end())
            stateCache.setBits (found->second, newClientValue);
    }

    void setValueFromHost (LV2_URID urid, float value) noexcept"
        "patch:Get urid"
        "    X (JucePluginLV2UriProgram)"
        "    X (LV2_PATCH__Get)
    X (JucePluginLV2UriProgram)"
        "patch:Get answered"
        "            patchSetHelper.processPatchSet (event, Callback { *this });"
        "            patchSetHelper.processPatchSet (event, Callback { *this });
            markPatchGet (event);"
        "patch:Get read"
        "    void deactivate() {}"
        "    void markPatchGet (const LV2_Atom_Event* event) noexcept
    {
        if (event->body.type != patchSetHelper.mLV2_ATOM__Object)
            return;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

        if (object->body.otype != mLV2_PATCH__Get)
            return;

        const LV2_Atom* subject = nullptr;
        const LV2_Atom* property = nullptr;
        LV2_Atom_Object_Query query[] { { patchSetHelper.mLV2_PATCH__subject, &subject },
                                        { patchSetHelper.mLV2_PATCH__property, &property },
                                        LV2_ATOM_OBJECT_QUERY_END };
        lv2_atom_object_query (object, query);

        if (! patchSetHelper.isPlugin (subject))
            return;

        if (property == nullptr)
            parameters.reportAllToHost();
        else if (property->type == patchSetHelper.mLV2_ATOM__URID)
            parameters.reportToHost (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
    }

    void deactivate() {}"
        "reported at start"
        "        prepare (sampleRate, (int) maxBlockSize);"
        "        prepare (sampleRate, (int) maxBlockSize);
        parameters.reportAllToHost();"
        "reported after a program"
        "            processor->setCurrentProgram (programIndex);"
        "            processor->setCurrentProgram (programIndex);
            parameters.reportAllToHost();"
        "resize held to the editor's limits"
        "        setSize (width, height);"
        "        if (auto* limits = editor != nullptr ? editor->getConstrainer() : nullptr)
        {
            const auto smallest = getLocalArea (editor.get(), Rectangle<int> (limits->getMinimumWidth(), limits->getMinimumHeight()));
            const auto largest = getLocalArea (editor.get(), Rectangle<int> (limits->getMaximumWidth(), limits->getMaximumHeight()));
            width = jlimit (smallest.getWidth(), largest.getWidth(), width);
            height = jlimit (smallest.getHeight(), largest.getHeight(), height);
        }

        setSize (width, height);"
        "reported after a state"
        "        processor->setStateInformation (block.getData(), (int) block.getSize());"
        "        processor->setStateInformation (block.getData(), (int) block.getSize());
        parameters.reportAllToHost();"
        "report value taken"
        "                lv2_atom_forge_float (forge, [&]"
        "                const auto reportedValue = [&]"
        "report value written by type"
        "                }());"
        "                }();

                if (param.isDiscrete() && ! param.isBoolean() && 2 <= param.getNumSteps() && param.getNumSteps() < 1000)
                    lv2_atom_forge_int (forge, static_cast<int32_t> (std::lround (reportedValue)));
                else
                    lv2_atom_forge_float (forge, reportedValue);")

    if (NOT applied)
        return ()
    endif ()

    # JUCE's own wrapper source is added to every format's target; elsewhere it compiles to nothing.
    set_source_files_properties ("${wrapper_source}" PROPERTIES HEADER_FILE_ONLY TRUE)
    target_sources (${wrapper_target} PRIVATE "${patched_source}")

    list (JOIN applied ", " applied_text)
    message (STATUS "JUCE's LV2 wrapper patched: ${applied_text}")
endfunction ()
