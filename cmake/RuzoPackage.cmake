# The Debian package, made by CPack from the install rules (`cpack -G DEB` in the build folder):
# ruzo_<version>_amd64.deb with the two bundles, ruzo-render and its manual page under /usr.

include ("${CMAKE_CURRENT_LIST_DIR}/RuzoText.cmake")

# The package's copyright file, in Debian's machine-readable format: Ruzo's own paragraph, then every
# paragraph of the copyright file Debian ships with the JUCE the binaries are built from, its file
# patterns moved under juce/ (the modules, the VST3 SDK and the LV2 headers are compiled in). Its
# license paragraphs, GPL-3 among them, serve Ruzo's paragraph too. Written at configure time, so the
# notices always match the installed JUCE.
function (ruzo_write_copyright_file output)
    set (juce_copyright /usr/share/doc/juce-modules-source/copyright)

    if (NOT EXISTS "${juce_copyright}")
        message (FATAL_ERROR "${juce_copyright} was not found: is Debian's juce-modules-source installed?")
    endif ()

    file (READ "${juce_copyright}" juce_text)
    string (REGEX REPLACE "\n[ \t]*\n" "\n\n" juce_text "${juce_text}")

    string (CONCAT text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
              "Upstream-Name: Ruzo\n"
              "Upstream-Contact: Quenbrook\n"
              "Comment: Ruzo is built with Debian's JUCE (juce-modules-source); the paragraphs\n"
              " after Ruzo's are that package's, with its paths under juce/.\n"
              "\n"
              "Files: *\n"
              "Copyright: 2026 Quenbrook\n"
              "License: GPL-3\n")

    # Paragraph by paragraph (they are separated by empty lines), leaving out the first: JUCE's
    # header, which names JUCE itself.
    set (first TRUE)

    while (NOT juce_text STREQUAL "")
        ruzo_take_paragraph (juce_text paragraph)
        string (STRIP "${paragraph}" paragraph)

        if (first OR "${paragraph}" STREQUAL "")
            set (first FALSE)
            continue ()
        endif ()

        # Each pattern of a Files field, on its first line or on the indented lines after it.
        if (paragraph MATCHES "^Files:")
            string (REGEX MATCH "^Files:[^\n]*(\n[ \t][^\n]*)*" files "${paragraph}")
            string (LENGTH "${files}" files_length)
            string (SUBSTRING "${paragraph}" ${files_length} -1 rest)
            string (REGEX REPLACE "([ \t])([^ \t\n]+)" "\\1juce/\\2" files "${files}")
            set (paragraph "${files}${rest}")
        endif ()

        string (APPEND text "\n${paragraph}\n")
    endwhile ()

    ruzo_write_generated_file ("${output}" "${text}")
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${juce_copyright}")
endfunction ()

# The package's own documents, in the place Debian gives every package.
ruzo_write_copyright_file ("${PROJECT_BINARY_DIR}/packaging/copyright")
install (FILES "${PROJECT_BINARY_DIR}/packaging/copyright" DESTINATION share/doc/ruzo)
install (FILES "${PROJECT_BINARY_DIR}/packaging/changelog.gz" DESTINATION share/doc/ruzo)

# Debian wants a changelog in its own format; ours stays CHANGELOG.md, which it points to.
string (TIMESTAMP ruzo_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file (WRITE "${PROJECT_BINARY_DIR}/packaging/changelog"
      "ruzo (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
      "  * Ruzo ${PROJECT_VERSION}: see CHANGELOG.md in Ruzo's sources for what changed.\n\n"
      " -- Quenbrook <plugins@quenbrook.com>  ${ruzo_changelog_date}\n")
add_custom_command (
    OUTPUT "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
    COMMAND gzip --best --no-name --keep --force "${PROJECT_BINARY_DIR}/packaging/changelog"
    DEPENDS "${PROJECT_BINARY_DIR}/packaging/changelog"
    VERBATIM)
add_custom_target (ruzo_package_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/packaging/changelog.gz")

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME ruzo)
set (CPACK_PACKAGE_VENDOR Quenbrook)
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
set (CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
set (CPACK_STRIP_FILES ON)
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "four-band distortion plug-in (VST3 and LV2)")

set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_MAINTAINER "Quenbrook <plugins@quenbrook.com>")
# CPack puts the summary above this text, indented and with its empty line marked as Debian's
# control files want.
set (CPACK_DEBIAN_PACKAGE_DESCRIPTION "Ruzo splits its input into four bands between five movable edges, drives
each band into one of five distortion curves, and blends the sum with the
dry signal. It offers 41 factory programs, meters its input and output and
shows the live spectrum with the bands over it.

This package holds the VST3 plug-in (/usr/lib/vst3/Ruzo.vst3), the LV2
plug-in (/usr/lib/lv2/Ruzo.lv2) and ruzo-render, which renders audio files
through the plug-in from the command line.")

# dpkg-shlibdeps finds what the binaries link. JUCE opens more at run time, which it cannot see:
# the X11 libraries of the editor's window and FFTW for the spectrum's transforms. The screen
# saver library only lets JUCE keep the screen on, so it is recommended, not required.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_PACKAGE_DEPENDS
     "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1, libfftw3-single3")
set (CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxss1")

include (CPack)
