# JUCE 7.0.5's VST3 wrapper does two things on the audio thread that a real-time plug-in must not, and
# the build mends both without touching Debian's files: at configure time the installed sources are
# read, changed as below and written into the build tree, and the wrapper is compiled from there.
# Both changes were written against JUCE 7.0.5 and are checked on every configure (see
# `ruzo_patch_juce_file`): on 7.0.5 a change whose text is missing stops the configure; on another
# JUCE the file is left alone and configure names what was skipped. The hosted heap-call test
# (tests/e2e/HostedHeapCallTest.cpp) fails if either fault is back.
#
# 1. juce_VST3Common.h copies a bus's channel mapping, which owns a std::vector, on every process call
#    (`const auto mapping = map[busIndex];` in setUpInputChannels): one allocation and one free per
#    block. Later JUCE versions take a reference, as the patched copy does. The wrapper includes the
#    header with angle brackets, so the copy sits in a folder first on the wrapper's include path.
#
# 2. juce_VST3_Wrapper.cpp marks a parameter change that came from the host with a
#    `static thread_local bool`, so that the change is not reported back to the host. In a module loaded
#    with dlopen, glibc allocates a thread's block of the module's thread-local storage with malloc the
#    first time that thread touches it: the first automation (or bypass change) that reaches each new
#    audio thread made a heap call on it, and hosts start audio threads whenever they like. The patched
#    wrapper keeps, per plug-in instance, the set of threads inside such a change as a few lock-free
#    slots of thread IDs, which needs no thread-local storage and stays right when the audio thread and
#    the message thread are inside at the same time. (The initial-exec TLS model would also avoid the
#    lazy allocation, but it makes dlopen fail in hosts whose static TLS reserve is used up.)
#
# Besides, the wrapper's copy includes the patched copy of the module's message thread (see
# `ruzo_block_idle_message_loop` in RuzoJuce.cmake) by its path instead of JUCE's `../utility/` one.

set (ruzo_host_changing_threads [=[
// The threads inside a parameter change that the host made on this instance (automation in process,
// a host bypass, setParamNormalized), so that the change is not reported back to the host. Each
// thread claims a slot with its ID; with more threads inside at once than there are slots, the extra
// ones are not recorded and their change is echoed to the host, which is harmless.
class HostChangingThreads
{
public:
    class Scope
    {
    public:
        explicit Scope (HostChangingThreads& owner) noexcept : slot (owner.claimSlot()) {}
        ~Scope() { if (slot != nullptr) slot->store (nullptr, std::memory_order_release); }

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        std::atomic<Thread::ThreadID>* slot;
    };

    HostChangingThreads() noexcept
    {
        for (auto& slot : slots)
            slot.store (nullptr, std::memory_order_relaxed);
    }

    // Only a thread writes its own ID, so it always sees its own slot.
    bool includesCurrentThread() const noexcept
    {
        const auto self = Thread::getCurrentThreadId();

        for (const auto& slot : slots)
            if (slot.load (std::memory_order_relaxed) == self)
                return true;

        return false;
    }

private:
    std::atomic<Thread::ThreadID>* claimSlot() noexcept
    {
        const auto self = Thread::getCurrentThreadId();

        for (auto& slot : slots)
        {
            Thread::ThreadID expected = nullptr;

            if (slot.compare_exchange_strong (expected, self, std::memory_order_acq_rel))
                return &slot;
        }

        return nullptr;
    }

    std::array<std::atomic<Thread::ThreadID>, 8> slots;
};

]=])

function (ruzo_patch_vst3_wrapper wrapper_target)
    set (patched_root "${CMAKE_BINARY_DIR}/patched-juce")

    # 1. The channel mapping, taken by reference.
    set (common_header "juce_audio_processors/format_types/juce_VST3Common.h")

    ruzo_patch_juce_file ("${JUCE_MODULES_DIR}/${common_header}" "${patched_root}/${common_header}" applied
        "mapping by reference" "const auto mapping = map[busIndex];" "const auto& mapping = map[busIndex];")

    if (applied)
        target_include_directories (${wrapper_target} BEFORE PRIVATE "${patched_root}")
        message (STATUS "JUCE's VST3 wrapper: per-block copy of the channel mapping patched out")
    endif ()

    # 2. No thread-local flag for the host's parameter changes. Every line changed is matched whole:
    # the file has CRLF line ends.
    set (wrapper_folder "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3")
    set (wrapper_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
    set (patched_source "${patched_root}/juce_audio_plugin_client_VST3.cpp")

    # The module's own message thread, which waits for work (see ruzo_block_idle_message_loop), when
    # that patch applied.
    set (message_thread_include "#include \"../utility/juce_LinuxMessageThread.h\"")
    set (patched_message_thread_include "${message_thread_include}")

    if (RUZO_MESSAGE_THREAD_HEADER)
        set (patched_message_thread_include "#include \"${RUZO_MESSAGE_THREAD_HEADER}\"")
    endif ()

    ruzo_patch_juce_file ("${wrapper_folder}/juce_VST3_Wrapper.cpp" "${patched_source}" applied
        "message thread"
        "${message_thread_include}"
        "${patched_message_thread_include}"
        "set of changing threads"
        "class JuceAudioProcessor   : public Vst::IUnitInfo"
        "${ruzo_host_changing_threads}class JuceAudioProcessor   : public Vst::IUnitInfo"
        "one set per instance"
        "    AudioProcessor* get() const noexcept      { return audioProcessor.get(); }"
        "    AudioProcessor* get() const noexcept      { return audioProcessor.get(); }\n\n    HostChangingThreads hostChangingThreads;"
        "no thread-local flag"
        "static thread_local bool inParameterChangedCallback = false;"
        ""
        "no reset of the flag"
        "        inParameterChangedCallback = false;"
        ""
        "setter takes the set"
        "static void setValueAndNotifyIfChanged (AudioProcessorParameter& param, float newValue)"
        "static void setValueAndNotifyIfChanged (HostChangingThreads& hostChangingThreads, AudioProcessorParameter& param, float newValue)"
        "setter enters the set"
        "    const InParameterChangedCallbackSetter scopedSetter { inParameterChangedCallback };"
        "    const HostChangingThreads::Scope scope { hostChangingThreads };"
        "setParamNormalized path"
        "                    setValueAndNotifyIfChanged (param, (float) v);"
        "                    setValueAndNotifyIfChanged (owner.audioProcessor->hostChangingThreads, param, (float) v);"
        "bypass path"
        "            setValueAndNotifyIfChanged (*bypassParam, shouldBeBypassed ? 1.0f : 0.0f);"
        "            setValueAndNotifyIfChanged (comPluginInstance->hostChangingThreads, *bypassParam, shouldBeBypassed ? 1.0f : 0.0f);"
        "process path"
        "                        setValueAndNotifyIfChanged (*param, (float) change->value);"
        "                        setValueAndNotifyIfChanged (comPluginInstance->hostChangingThreads, *param, (float) change->value);"
        "listener asks the set"
        "        if (inParameterChangedCallback || inSetState)"
        "        if ((audioProcessor != nullptr && audioProcessor->hostChangingThreads.includesCurrentThread()) || inSetState)")

    if (NOT applied)
        return ()
    endif ()

    # JUCE adds its wrapper source to the target; it is replaced by the patched copy, which finds the
    # wrapper's own `../utility/` includes through the wrapper's folder on the include path.
    set_source_files_properties ("${wrapper_source}" PROPERTIES HEADER_FILE_ONLY TRUE)
    target_sources (${wrapper_target} PRIVATE "${patched_source}")
    target_include_directories (${wrapper_target} PRIVATE "${wrapper_folder}")
    message (STATUS "JUCE's VST3 wrapper: host parameter changes marked without thread-local storage")
endfunction ()
