# What `cmake --install` puts where. The folders are chosen when the install runs, from the prefix
# given then (`cmake --install build --prefix P`), not from the one the build was configured with:
#  - the home folder as prefix puts the plug-ins where hosts look in a user's home, ~/.vst3 and
#    ~/.lv2, and the renderer in ~/bin;
#  - any other prefix (/usr, /usr/local, /opt/ruzo, or /usr for the Debian package) puts them in
#    PREFIX/lib/vst3, PREFIX/lib/lv2, PREFIX/bin and PREFIX/share/man, as the VST3 and LV2
#    standards and the file system hierarchy have it.
# DESTDIR is honoured as usual: it is put in front of every path at install time.

install (CODE [[
    file (REAL_PATH "${CMAKE_INSTALL_PREFIX}" ruzo_install_prefix)
    set (ruzo_home_prefix FALSE)

    if (DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
        file (REAL_PATH "$ENV{HOME}" ruzo_home)

        if (ruzo_install_prefix STREQUAL ruzo_home AND NOT ruzo_home STREQUAL "/")
            set (ruzo_home_prefix TRUE)
        endif ()
    endif ()

    if (ruzo_home_prefix)
        set (RUZO_INSTALL_VST3_FOLDER ".vst3")
        set (RUZO_INSTALL_LV2_FOLDER ".lv2")
    else ()
        set (RUZO_INSTALL_VST3_FOLDER "lib/vst3")
        set (RUZO_INSTALL_LV2_FOLDER "lib/lv2")
    endif ()
]])

# The destinations are read when the install runs, hence the escaped variables.
install (DIRECTORY "${RUZO_VST3_BUNDLE}" DESTINATION "\${RUZO_INSTALL_VST3_FOLDER}" USE_SOURCE_PERMISSIONS)
install (DIRECTORY "${RUZO_LV2_BUNDLE}" DESTINATION "\${RUZO_INSTALL_LV2_FOLDER}" USE_SOURCE_PERMISSIONS)
install (TARGETS ruzo-render RUNTIME DESTINATION bin)
install (FILES "${RUZO_RENDER_MANUAL}.gz" DESTINATION share/man/man1)

# The bundles' modules are installed as plain files; a stripping install (`cmake --install --strip`,
# and CPack for the package) strips them as Debian strips shared libraries.
install (CODE "set (ruzo_strip \"${CMAKE_STRIP}\")")
install (CODE [[
    if (CMAKE_INSTALL_DO_STRIP)
        file (GLOB ruzo_modules
              "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${RUZO_INSTALL_VST3_FOLDER}/Ruzo.vst3/Contents/*/*.so"
              "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${RUZO_INSTALL_LV2_FOLDER}/Ruzo.lv2/*.so")

        foreach (module IN LISTS ruzo_modules)
            execute_process (COMMAND "${ruzo_strip}" --strip-unneeded --remove-section=.comment
                                     --remove-section=.note "${module}"
                             COMMAND_ERROR_IS_FATAL ANY)
        endforeach ()
    endif ()
]])
