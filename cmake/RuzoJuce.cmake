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

# The JUCE release every patch of JUCE's files below was written against, and checked on.
set (RUZO_PATCHED_JUCE_VERSION 7.0.5)

# Writes into the build tree a copy of one of JUCE's installed files with small textual changes, for
# faults of this JUCE that our build mends without touching Debian's files. After `installed` and
# `output` come triples: a label, JUCE's text, and the text to put in its place; each text must occur
# exactly once. The changes to one file belong together, so they are made all or none:
#  - on the JUCE they were written for, a text that is missing or found twice stops the configure, so
#    that a patch can never stop applying unnoticed (the fault it mends would come back silently);
#  - on any other JUCE, a file whose texts are not all found exactly once is left alone, and configure
#    names the patches skipped, so that whoever moves to that JUCE checks whether it still needs them.
# `applied_var` receives the labels of the changes made (empty when the file was left alone). A missing
# file stops the configure with a message naming the package.
function (ruzo_patch_juce_file installed output applied_var)
    if (NOT EXISTS "${installed}")
        message (FATAL_ERROR "${installed} was not found: is Debian's juce-modules-source installed?")
    endif ()

    file (READ "${installed}" text)
    set (labels "")
    set (not_found "")
    math (EXPR last "${ARGC} - 1")

    # ARGVn, not ARGN: the texts are C++ and hold semicolons, which a CMake list would split on.
    foreach (label_index RANGE 3 ${last} 3)
        math (EXPR from_index "${label_index} + 1")
        set (label "${ARGV${label_index}}")
        set (from "${ARGV${from_index}}")
        list (APPEND labels "${label}")

        string (FIND "${text}" "${from}" first)
        string (FIND "${text}" "${from}" last_found REVERSE)

        if (first EQUAL -1)
            list (APPEND not_found "${label} (text not found)")
        elseif (NOT first EQUAL last_found)
            list (APPEND not_found "${label} (text found more than once)")
        endif ()
    endforeach ()

    if (not_found)
        list (JOIN not_found ", " not_found_text)

        if (JUCE_VERSION VERSION_EQUAL RUZO_PATCHED_JUCE_VERSION)
            message (FATAL_ERROR "JUCE ${JUCE_VERSION}: patching ${installed} failed: ${not_found_text}. "
                                 "The installed file is not the one these patches were written for.")
        endif ()

        list (JOIN labels ", " labels_text)
        message (WARNING "JUCE ${JUCE_VERSION}: ${installed} left unpatched (patches written for JUCE "
                         "${RUZO_PATCHED_JUCE_VERSION}: ${labels_text}) because of ${not_found_text}. "
                         "Check whether this JUCE still has the faults they mend.")
        set (${applied_var} "" PARENT_SCOPE)
        return ()
    endif ()

    foreach (label_index RANGE 3 ${last} 3)
        math (EXPR from_index "${label_index} + 1")
        math (EXPR to_index "${label_index} + 2")
        string (REPLACE "${ARGV${from_index}}" "${ARGV${to_index}}" text "${text}")
    endforeach ()

    ruzo_write_generated_file ("${output}" "${text}")
    # Reconfigure when the installed file changes (a JUCE update).
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${installed}")
    set (${applied_var} "${labels}" PARENT_SCOPE)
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

# JUCE 7.0.5 loads FFTW by the name `libfftw3f.so`, which on Debian only the development package
# (libfftw3-dev) provides; a user who installed just the runtime library (libfftw3-single3, the
# package's dependency) would silently get JUCE's own FFT, four times slower. The patched copy of
# juce_FFT.cpp loads the runtime name `libfftw3f.so.3` instead.
# Every target that compiles JUCE's juce_dsp module calls this.
function (ruzo_load_fftw_by_runtime_name target)
    set (module_folder "${JUCE_MODULES_DIR}/juce_dsp")
    set (patched_folder "${CMAKE_BINARY_DIR}/patched-juce/juce_dsp")

    ruzo_patch_juce_file ("${module_folder}/frequency/juce_FFT.cpp" "${patched_folder}/frequency/juce_FFT.cpp"
        applied
        "FFTW by its runtime name" "auto libName = \"libfftw3f.so\";" "auto libName = \"libfftw3f.so.3\";")

    if (NOT applied)
        return ()
    endif ()

    ruzo_compile_module_beside_patches (${target} juce_dsp)
    message (STATUS "JUCE's FFT in ${target}: FFTW loaded as libfftw3f.so.3")
endfunction ()

# JUCE 7.0.5's `WaitableEvent::wait (0)`, meant to look whether the event is set, asks the standard
# library to wait until a deadline that has already passed, and the thread sleeps until the kernel's
# timer for it fires: a wake-up for every look. JUCE's timer thread looks once per round of timer
# callbacks, so an editor ticking 30 times a second woke it a third more often than it needs. In the
# patched copy, a wait of no time returns at once when the event is not set, as the waiting would.
function (ruzo_look_without_sleeping target)
    set (module_folder "${JUCE_MODULES_DIR}/juce_core")
    set (patched_folder "${CMAKE_BINARY_DIR}/patched-juce/juce_core")

    ruzo_patch_juce_file ("${module_folder}/threads/juce_WaitableEvent.cpp"
                          "${patched_folder}/threads/juce_WaitableEvent.cpp" applied
        "a wait of no time only looks"
        "            if (! condition.wait_for (lock, std::chrono::milliseconds (timeOutMilliseconds),\n"
        "            if (timeOutMilliseconds == 0\n                || ! condition.wait_for (lock, std::chrono::milliseconds (timeOutMilliseconds),\n")

    if (NOT applied)
        return ()
    endif ()

    ruzo_compile_module_beside_patches (${target} juce_core "${patched_folder}")
    message (STATUS "JUCE's waitable events in ${target}: a wait of no time does not sleep")
endfunction ()

# JUCE 7.0.5 gives every window on Linux a timer at the display's refresh rate (100 Hz where the
# display reports none, as Xvfb does) that hands queued repaints to the window, and it keeps running
# while nothing is painted: an open editor that shows nothing new still wakes the host's message
# thread a hundred times a second through the plug-in's timer thread, message queue and the host's
# run loop. In the patched copy of the Linux windowing code:
#  - that timer rests whenever no repaint is queued, and the next repaint starts it again. A paint in
#    flight does not keep it running (the server's word that it is done arrives as an X event); the
#    window keeps its back buffer while it is open instead of letting go of it three seconds after its
#    last paint. A window's vertical-blank listeners would keep the timer running, but nothing in Ruzo
#    attaches one, and adding one does not restart it: whoever attaches one must drop this patch;
#  - a window asked to paint what is queued now (`ComponentPeer::performAnyPendingRepaintsNow`, as the
#    editor's tick does) first takes in the server's word on paints in flight, then lets the timer
#    rest if nothing is left;
#  - a window that is not semi-transparent and whose top-level component is opaque (the plug-in
#    wrappers' are) is not cleared before it is painted: the component paints every pixel anyway.
function (ruzo_rest_idle_window_timer target)
    set (module_folder "${JUCE_MODULES_DIR}/juce_gui_basics")
    set (patched_folder "${CMAKE_BINARY_DIR}/patched-juce/${target}/juce_gui_basics")

    ruzo_patch_juce_file ("${module_folder}/native/juce_linux_Windowing.cpp"
                          "${patched_folder}/native/juce_linux_Windowing.cpp" applied
        "repaint manager tells when it is idle"
        "            regionsNeedingRepaint.add (area * peer.currentScaleFactor);\n        }\n"
        "            regionsNeedingRepaint.add (area * peer.currentScaleFactor);\n        }\n\n        bool isIdle() const\n        {\n            return regionsNeedingRepaint.isEmpty();\n        }\n"
        "vertical-blank timer rests when idle"
        "            repainter->dispatchDeferredRepaints();\n    }\n"
        "            repainter->dispatchDeferredRepaints();\n\n        if (vBlankListeners.isEmpty() && (repainter == nullptr || repainter->isIdle()))\n            vBlankManager.stopTimer();\n    }\n"
        "painting now lets the vertical-blank timer rest"
        "    void performAnyPendingRepaintsNow() override\n    {\n        if (repainter != nullptr)\n            repainter->performAnyPendingRepaintsNow();\n    }\n"
        "    void performAnyPendingRepaintsNow() override\n    {\n        XWindowSystem::getInstance()->processPendingPaintsForWindow (windowH);\n\n        if (repainter != nullptr)\n            repainter->performAnyPendingRepaintsNow();\n\n        if (vBlankListeners.isEmpty() && (repainter == nullptr || repainter->isIdle()))\n            vBlankManager.stopTimer();\n    }\n"
        "no clearing where nothing shows through"
        "                if (XWindowSystem::getInstance()->canUseARGBImages())\n"
        "                if (XWindowSystem::getInstance()->canUseARGBImages() && (isSemiTransparentWindow || ! peer.getComponent().isOpaque()))\n"
        "a repaint wakes the vertical-blank timer"
        "            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));\n    }\n"
        "            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));\n\n        if (! vBlankManager.isTimerRunning())\n            updateVBlankTimer();\n    }\n")

    if (NOT applied)
        return ()
    endif ()

    ruzo_compile_module_beside_patches (${target} juce_gui_basics "${patched_folder}")
    message (STATUS "JUCE's Linux windows in ${target}: the vertical-blank timer rests while idle, opaque windows are not cleared")
endfunction ()

# A host's X error handler is the process's, and GTK hosts end the process on any X error. JUCE 7.0.5's
# Linux windowing code asks the server about windows that may be gone by the time it reads the
# request: on every focus message it walks up from the window holding the input focus (any window of
# the display: the host's, the window manager's frame) with XQueryTree, and when it takes the focus it
# asks about and focuses its own window, which the host may have destroyed with its own. A window
# manager's focus message that arrives as the host closes the editor's window then ends the host. In
# the patched copy those requests are made inside a trap on the plug-in's own display connection
# (source/editor/ScopedXErrorTrap.h), which keeps their errors from the host's handler without ever
# changing that handler (other threads of the host change it too).
function (ruzo_trap_x_errors_of_focus_requests target)
    set (module_folder "${JUCE_MODULES_DIR}/juce_gui_basics")
    set (patched_folder "${CMAKE_BINARY_DIR}/patched-juce/${target}/juce_gui_basics")
    set (trap "const tamarind::ui::ScopedXErrorTrap<X11Symbols> errorTrap (display);")

    ruzo_patch_juce_file ("${module_folder}/native/x11/juce_linux_XWindowSystem.cpp"
                          "${patched_folder}/native/x11/juce_linux_XWindowSystem.cpp" applied
        "the error trap is known"
        "namespace juce\n{\n\n#if JUCE_DEBUG && ! defined (JUCE_DEBUG_XERRORS)"
        "#include \"${PROJECT_SOURCE_DIR}/source/editor/ScopedXErrorTrap.h\"\n\nnamespace juce\n{\n\n#if JUCE_DEBUG && ! defined (JUCE_DEBUG_XERRORS)"
        "the focus is read in a trap"
        "    XWindowSystemUtilities::ScopedXLock xLock;\n    X11Symbols::getInstance()->xGetInputFocus (display, &focusedWindow, &revert);"
        "    XWindowSystemUtilities::ScopedXLock xLock;\n    ${trap}\n    X11Symbols::getInstance()->xGetInputFocus (display, &focusedWindow, &revert);"
        "a window's top level is looked up in a trap"
        "    XWindowSystemUtilities::ScopedXLock xLock;\n    const auto result = X11Symbols::getInstance()->xQueryTree (display, w,"
        "    XWindowSystemUtilities::ScopedXLock xLock;\n    ${trap}\n    const auto result = X11Symbols::getInstance()->xQueryTree (display, w,"
        "a window's parents are looked up in a trap"
        "    XWindowSystemUtilities::ScopedXLock xLock;\n    const auto result = X11Symbols::getInstance()->xQueryTree (display, possibleChild,"
        "    XWindowSystemUtilities::ScopedXLock xLock;\n    ${trap}\n    const auto result = X11Symbols::getInstance()->xQueryTree (display, possibleChild,"
        "the focus is taken in a trap"
        "    XWindowAttributes atts;\n    XWindowSystemUtilities::ScopedXLock xLock;\n\n    if (windowH != 0"
        "    XWindowAttributes atts;\n    XWindowSystemUtilities::ScopedXLock xLock;\n    ${trap}\n\n    if (windowH != 0"
        "the window manager's focus offer is taken in a trap"
        "                XWindowSystemUtilities::ScopedXLock xLock;\n                if (clientMsg.window != 0"
        "                XWindowSystemUtilities::ScopedXLock xLock;\n                ${trap}\n\n                if (clientMsg.window != 0")

    if (NOT applied)
        return ()
    endif ()

    ruzo_compile_module_beside_patches (${target} juce_gui_basics "${patched_folder}")
    message (STATUS "JUCE's Linux windows in ${target}: focus requests about windows that may be gone are trapped")
endfunction ()

# JUCE 7.0.5's Linux plug-in wrappers run a message thread of the module's own (VST3: while no editor
# is attached to the host's run loop; LV2: while no UI exists) whose loop dispatches what is pending
# and otherwise sleeps a millisecond and looks again: a thousand wake-ups a second for a plug-in that
# does nothing. And JUCE's timer thread, once started, wakes ten times a second with no timer running.
# Patched copies make both block until there is work:
#  - juce_events: the wait of the run loop (`dispatchNextMessageOnSystemQueue (false)`) polls the
#    loop's descriptors outside the loop's lock (the VST3 wrapper takes that lock when an editor
#    attaches, before it stops the thread) together with an eventfd that ends the wait when the set of
#    descriptors changes or the thread is asked to stop (source/messaging/WakeablePoll.h), and it
#    returns when its thread should exit; the timer thread waits without a limit while no timer runs
#    (starting a timer wakes it);
#  - the wrappers' message thread (juce_LinuxMessageThread.h) waits in that loop instead of sleeping,
#    and wakes it to stop. The VST3 wrapper's patched copy includes the patched header by its path
#    (see RuzoVst3Wrapper.cmake); the LV2 wrapper finds it first on its include path.
# Sets RUZO_MESSAGE_THREAD_HEADER to the patched header, or to nothing on a JUCE where the patches
# were skipped (then the wrappers keep JUCE's header).
function (ruzo_block_idle_message_loop target lv2_wrapper_target)
    set (RUZO_MESSAGE_THREAD_HEADER "" PARENT_SCOPE)
    set (module_folder "${JUCE_MODULES_DIR}/juce_events")
    set (patched_folder "${CMAKE_BINARY_DIR}/patched-juce/${target}/juce_events")
    set (rule "//==============================================================================")

    ruzo_patch_juce_file ("${module_folder}/native/juce_linux_Messaging.cpp"
                          "${patched_folder}/native/juce_linux_Messaging.cpp" loop_applied
        "the wakeable poll is known"
        "namespace juce\n{\n\n${rule}\nclass InternalMessageQueue"
        "#include \"${PROJECT_SOURCE_DIR}/source/messaging/WakeablePoll.h\"\n\nnamespace juce\n{\n\n${rule}\nclass InternalMessageQueue"
        "a new descriptor ends a wait"
        "            callbacks.emplace (fd, std::make_shared<std::function<void()>> (std::move (cb)));\n"
        "            callbacks.emplace (fd, std::make_shared<std::function<void()>> (std::move (cb)));\n            wakeablePoll.wakeUp();\n"
        "a descriptor gone ends a wait"
        "            callbacks.erase (fd);\n"
        "            callbacks.erase (fd);\n            wakeablePoll.wakeUp();\n"
        "the wait outside the lock"
        "        return poll (pfds.data(), static_cast<nfds_t> (pfds.size()), timeoutMs) != 0;\n    }\n"
        "        return poll (pfds.data(), static_cast<nfds_t> (pfds.size()), timeoutMs) != 0;\n    }\n\n    void waitOutsideLock (int timeoutMs)\n    {\n        {\n            const ScopedLock sl (lock);\n            wakeablePoll.watch (pfds);\n        }\n\n        wakeablePoll.wait (timeoutMs);\n    }\n\n    void wakeUp() const noexcept { wakeablePoll.wakeUp(); }\n"
        "the run loop's wake-up"
        "    std::vector<pollfd> pfds;\n"
        "    std::vector<pollfd> pfds;\n    tamarind::messaging::WakeablePoll wakeablePoll;\n"
        "the loop waits outside the lock and ends when its thread should exit"
        "            if (returnIfNoPendingMessages)\n                return false;\n\n            runLoop->sleepUntilNextEvent (2000);"
        "            if (returnIfNoPendingMessages || Thread::currentThreadShouldExit())\n                return false;\n\n            runLoop->waitOutsideLock (2000);"
        "a thread that stops the loop wakes it"
        "${rule}\nvoid LinuxEventLoop::registerFdCallback"
        "void wakeNextMessageWait()\n{\n    if (auto* runLoop = InternalRunLoop::getInstanceWithoutCreating())\n        runLoop->wakeUp();\n}\n\n${rule}\nvoid LinuxEventLoop::registerFdCallback")

    ruzo_patch_juce_file ("${module_folder}/timers/juce_Timer.cpp" "${patched_folder}/timers/juce_Timer.cpp"
        timer_applied
        "the timer thread knows whether a timer runs"
        "    int getTimeUntilFirstTimer (int numMillisecsElapsed)\n"
        "    bool hasTimers() const\n    {\n        const LockType::ScopedLockType sl (lock);\n        return ! timers.empty();\n    }\n\n    int getTimeUntilFirstTimer (int numMillisecsElapsed)\n"
        "the timer thread rests without timers"
        "            wait (jlimit (1, 100, timeUntilFirstTimer));"
        "            wait (hasTimers() ? jlimit (1, 100, timeUntilFirstTimer) : -1);")

    if (timer_applied)
        ruzo_compile_module_beside_patches (${target} juce_events "${patched_folder}")
        message (STATUS "JUCE's timer thread in ${target}: rests while no timer runs")
    endif ()

    if (NOT loop_applied)
        return ()
    endif ()

    ruzo_compile_module_beside_patches (${target} juce_events "${patched_folder}")

    set (header "juce_audio_plugin_client/utility/juce_LinuxMessageThread.h")
    set (header_root "${CMAKE_BINARY_DIR}/patched-juce/message-thread")

    ruzo_patch_juce_file ("${JUCE_MODULES_DIR}/${header}" "${header_root}/${header}" thread_applied
        "the loop's wake-up is known"
        "bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);\n"
        "bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);\nvoid wakeNextMessageWait();\n"
        "a stop wakes the loop"
        "        signalThreadShouldExit();\n        stopThread (-1);"
        "        signalThreadShouldExit();\n        wakeNextMessageWait();\n        stopThread (-1);"
        "the thread waits for work"
        "            if (! dispatchNextMessageOnSystemQueue (true))\n                Thread::sleep (1);"
        "            dispatchNextMessageOnSystemQueue (false);")

    if (NOT thread_applied)
        return ()
    endif ()

    target_include_directories (${lv2_wrapper_target} BEFORE PRIVATE "${header_root}")
    set (RUZO_MESSAGE_THREAD_HEADER "${header_root}/${header}" PARENT_SCOPE)
    message (STATUS "JUCE's plug-in message thread: blocks until a message or an X event arrives")
endfunction ()
