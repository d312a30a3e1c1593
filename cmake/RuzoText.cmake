# Text helpers for configure steps and scripts. The texts they walk (Turtle, Debian's copyright
# files) hold semicolons, so they are walked with string positions, never as CMake lists.

# Takes the first paragraph off the text in `text_var`: everything up to and including the first
# empty line ("\n\n"), or the whole text when there is none. The paragraph, with its empty line,
# goes to `paragraph_var`; `text_var` keeps the rest.
function (ruzo_take_paragraph text_var paragraph_var)
    set (text "${${text_var}}")
    string (FIND "${text}" "\n\n" end)

    if (end EQUAL -1)
        set (${paragraph_var} "${text}" PARENT_SCOPE)
        set (${text_var} "" PARENT_SCOPE)
        return ()
    endif ()

    math (EXPR end "${end} + 2")
    string (SUBSTRING "${text}" 0 ${end} paragraph)
    string (SUBSTRING "${text}" ${end} -1 text)
    set (${paragraph_var} "${paragraph}" PARENT_SCOPE)
    set (${text_var} "${text}" PARENT_SCOPE)
endfunction ()
