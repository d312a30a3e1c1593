# Rewrites the Turtle files that JUCE 7.0.5's LV2 wrapper writes into the bundle, so that the bundle
# validates clean and hosts read the right values. Run after JUCE's own manifest step:
#
#   cmake -DBUNDLE=<path to Ruzo.lv2> -DJUCE_VERSION=<version> -DPATCHED_JUCE_VERSION=<version> -P FixLv2Turtle.cmake
#
# Each rewrite is checked. On the JUCE the rewrites were written for (PATCHED_JUCE_VERSION), a text
# that is no longer there fails the build, so that a rewrite cannot stop applying unnoticed. On any
# other JUCE, the step names the rewrites it skipped: check whether that JUCE writes those parts right.

include ("${CMAKE_CURRENT_LIST_DIR}/RuzoText.cmake")

if (NOT BUNDLE OR NOT IS_DIRECTORY "${BUNDLE}")
    message (FATAL_ERROR "FixLv2Turtle: BUNDLE must name the LV2 bundle folder")
endif ()

set (rewrites_done "")
set (rewrites_skipped "")

# Replaces `from` by `to` in `text_var`, noting whether JUCE's output still had it.
macro (rewrite text_var description from to)
    string (FIND "${${text_var}}" "${from}" position)

    if (position EQUAL -1)
        if (JUCE_VERSION VERSION_EQUAL PATCHED_JUCE_VERSION)
            message (FATAL_ERROR "FixLv2Turtle: JUCE ${JUCE_VERSION} wrote Turtle without the text of the "
                                 "rewrite \"${description}\"")
        endif ()
        list (APPEND rewrites_skipped "${description}")
    else ()
        string (REPLACE "${from}" "${to}" ${text_var} "${${text_var}}")
        list (APPEND rewrites_done "${description}")
    endif ()
endmacro ()

# ---------------------------------------------------------------------------------------------
# dsp.ttl
file (READ "${BUNDLE}/dsp.ttl" dsp)

# Hosts file a plug-in under its class, which lilv takes as the first of its types that names a
# known class other than lv2:Plugin. doap:maintainer and doap:release need the doap:Project type,
# and with Debian's LV2 schemas installed doap:Project reads as a class too (a host then files the
# plug-in under "Project"), so the distortion class stands beside it. Lilv walks the types in URI
# order, where lv2core's URIs come before doap's, so the distortion class is the one it finds.
rewrite (dsp "plug-in class" "\ta lv2:Plugin ;\n" "\ta lv2:DistortionPlugin , lv2:Plugin , doap:Project ;\n")

# With no website or e-mail configured, JUCE writes empty IRIs, which resolve to the bundle itself.
rewrite (dsp "empty maintainer homepage" "\t\tfoaf:homepage <> ;\n" "")
rewrite (dsp "empty maintainer e-mail" "\t\tfoaf:mbox <> ;\n" "")

# JUCE marks the two choice parameters with lv2:portProperty lv2:enumeration. The LV2 vocabulary
# gives lv2:portProperty to ports only, so lv2_validate reports "Subject not in domain lv2:Port" for
# each, but hosts built on JUCE show a parameter as a list of choices only with this mark, so it
# stays.

# Units hosts print beside the values. The gains and the band drives and levels are in decibels,
# the edges in hertz; the mix travels as a fraction 0…1 and has no unit.
function (add_unit block_var)
    set (block "${${block_var}}")

    if (block MATCHES "^plug:(input|output|pre[0-9]+|post[0-9]+)\n\ta lv2:Parameter ;\n")
        set (unit "units:db")
    elseif (block MATCHES "^plug:edge[0-9]+\n\ta lv2:Parameter ;\n")
        set (unit "units:hz")
    else ()
        return ()
    endif ()

    string (REPLACE "\ta lv2:Parameter ;\n" "\ta lv2:Parameter ;\n\tunits:unit ${unit} ;\n" block "${block}")
    set (${block_var} "${block}" PARENT_SCOPE)
endfunction ()

# The scale points of a choice are written as normalised positions (0, 0.25, … 1) while the
# parameter's range, default and every value on the wire are in the parameter's own units. For a
# list of unit steps from `minimum` to `maximum`, point i is minimum + i. (Turtle text is full of
# semicolons, so it is walked with string positions, never as a CMake list.)
function (fix_scale_points block_var)
    set (block "${${block_var}}")

    if (NOT block MATCHES "\ta lv2:Parameter ;" OR NOT block MATCHES "lv2:scalePoint")
        return ()
    endif ()

    if (NOT block MATCHES "lv2:minimum (-?[0-9]+) ;")
        message (FATAL_ERROR "FixLv2Turtle: a choice parameter without a whole-number minimum:\n${block}")
    endif ()
    set (minimum "${CMAKE_MATCH_1}")

    if (NOT block MATCHES "lv2:maximum (-?[0-9]+)[\t ]*;")
        message (FATAL_ERROR "FixLv2Turtle: a choice parameter without a whole-number maximum:\n${block}")
    endif ()
    set (maximum "${CMAKE_MATCH_1}")

    set (fixed "")
    set (rest "${block}")
    set (index 0)

    while (rest MATCHES "rdf:value [-0-9.e]+ ;")
        string (FIND "${rest}" "${CMAKE_MATCH_0}" at)
        string (LENGTH "${CMAKE_MATCH_0}" matched_length)
        string (SUBSTRING "${rest}" 0 ${at} before)
        math (EXPR after "${at} + ${matched_length}")
        string (SUBSTRING "${rest}" ${after} -1 rest)
        math (EXPR value "${minimum} + ${index}")
        string (APPEND fixed "${before}rdf:value ${value} ;")
        math (EXPR index "${index} + 1")
    endwhile ()

    math (EXPR steps "${maximum} - ${minimum} + 1")

    if (NOT index EQUAL steps)
        message (FATAL_ERROR "FixLv2Turtle: scale points that are not unit steps:\n${block}")
    endif ()

    set (${block_var} "${fixed}${rest}" PARENT_SCOPE)
endfunction ()

# JUCE declares every parameter's values as atom:Float. The choices take whole numbers only, and the
# hosts that cannot list a property's scale points (Ardour, jalv, Qtractor read none of them) still
# step a property declared as atom:Int one choice at a time instead of offering 2.5. The wrapper
# reports these values as atom:Int too (patches/juce-7.0.5/lv2-choices-as-int.patch), as a host
# expects from the declared type.
function (declare_choice_integers block_var)
    set (block "${${block_var}}")

    if (NOT block MATCHES "\ta lv2:Parameter ;" OR NOT block MATCHES "lv2:scalePoint"
        OR block MATCHES "\trdfs:range atom:Int ;\n")
        return ()
    endif ()

    if (NOT block MATCHES "\trdfs:range atom:Float ;\n")
        message (FATAL_ERROR "FixLv2Turtle: a choice parameter not declared as atom:Float:\n${block}")
    endif ()

    if (NOT block MATCHES "lv2:default (-?[0-9]+) ;")
        message (FATAL_ERROR "FixLv2Turtle: a choice parameter without a whole-number default:\n${block}")
    endif ()

    string (REPLACE "\trdfs:range atom:Float ;\n" "\trdfs:range atom:Int ;\n" block "${block}")
    set (${block_var} "${block}" PARENT_SCOPE)
endfunction ()

set (fixed_dsp "")
set (rest "${dsp}")
set (scale_points_fixed FALSE)
set (choices_declared_integer 0)
set (units_added 0)

while (NOT rest STREQUAL "")
    ruzo_take_paragraph (rest block)

    set (original "${block}")
    fix_scale_points (block)

    if (NOT block STREQUAL original)
        set (scale_points_fixed TRUE)
    endif ()

    set (before_integers "${block}")
    declare_choice_integers (block)

    if (NOT block STREQUAL before_integers)
        math (EXPR choices_declared_integer "${choices_declared_integer} + 1")
    endif ()

    set (before_unit "${block}")
    add_unit (block)

    if (NOT block STREQUAL before_unit)
        math (EXPR units_added "${units_added} + 1")
    endif ()

    string (APPEND fixed_dsp "${block}")
endwhile ()

set (dsp "${fixed_dsp}")

if (scale_points_fixed)
    list (APPEND rewrites_done "scale points in the parameters' units")
elseif (JUCE_VERSION VERSION_EQUAL PATCHED_JUCE_VERSION)
    message (FATAL_ERROR "FixLv2Turtle: JUCE ${JUCE_VERSION} wrote no choice's scale points as positions")
else ()
    list (APPEND rewrites_skipped "scale points in the parameters' units")
endif ()

# The two choices ("shape" and "solo"); another count means JUCE writes the blocks differently.
if (choices_declared_integer EQUAL 2)
    list (APPEND rewrites_done "choices as whole numbers")
elseif (JUCE_VERSION VERSION_EQUAL PATCHED_JUCE_VERSION)
    message (FATAL_ERROR "FixLv2Turtle: ${choices_declared_integer} choices declared as whole numbers, not 2")
else ()
    list (APPEND rewrites_skipped "choices as whole numbers (${choices_declared_integer}, not 2)")
endif ()

# Fifteen of the eighteen parameters carry a unit (not the two choices and the mix); fewer means JUCE now writes the blocks
# differently and the units must be looked at again.
if (units_added EQUAL 15)
    list (APPEND rewrites_done "units")
elseif (JUCE_VERSION VERSION_EQUAL PATCHED_JUCE_VERSION)
    message (FATAL_ERROR "FixLv2Turtle: units given to ${units_added} parameters, not 15")
else ()
    list (APPEND rewrites_skipped "units (given to ${units_added} parameters, not 15)")
endif ()

# The presets in manifest.ttl store the program under this property; it needs a definition.
if (NOT dsp MATCHES "plug:Program\n\ta rdf:Property")
    string (APPEND dsp "\nplug:Program\n"
                       "\ta rdf:Property ;\n"
                       "\trdfs:label \"Program\" ;\n"
                       "\trdfs:comment \"The factory program a preset selects, counted from 0.\" ;\n"
                       "\trdfs:range xsd:int .\n")
    list (APPEND rewrites_done "program property defined")
endif ()

file (WRITE "${BUNDLE}/dsp.ttl" "${dsp}")

# ---------------------------------------------------------------------------------------------
# ui.ttl (only written for a plug-in with an editor)
if (EXISTS "${BUNDLE}/ui.ttl")
    file (READ "${BUNDLE}/ui.ttl" ui)

    # ui:noUserResize is a feature, not extension data; the editor can be resized anyway.
    rewrite (ui "no-user-resize not listed as extension data" "\t\tui:noUserResize ,\n" "")
    # opts:interface is extension data (already listed as such), not a feature.
    rewrite (ui "options interface not listed as a feature" "\t\tui:resize ,\n\t\topts:interface ,\n"
                                                             "\t\tui:resize ,\n")

    file (WRITE "${BUNDLE}/ui.ttl" "${ui}")
endif ()

list (REMOVE_DUPLICATES rewrites_done)
list (JOIN rewrites_done ", " done_text)
message (STATUS "LV2 Turtle files rewritten: ${done_text}")

if (rewrites_skipped)
    list (JOIN rewrites_skipped ", " skipped_text)
    message (WARNING "LV2 Turtle rewrites skipped on JUCE ${JUCE_VERSION} (written for ${PATCHED_JUCE_VERSION}): "
                     "${skipped_text}; check that this JUCE writes those parts right")
endif ()
