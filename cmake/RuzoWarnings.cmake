# Strict warnings for our own code only.

# Our own code is compiled with these; JUCE's module sources, which JUCE compiles inside the same
# targets as ours, are not.
set (RUZO_WARNING_FLAGS -Wall -Wextra -Wshadow -Wconversion)
option (RUZO_WARNINGS_AS_ERRORS "Treat warnings in our own code as errors" OFF)
if (RUZO_WARNINGS_AS_ERRORS)
    list (APPEND RUZO_WARNING_FLAGS -Werror)
endif ()

add_library (ruzo_warnings INTERFACE)
target_compile_options (ruzo_warnings INTERFACE ${RUZO_WARNING_FLAGS})

# For targets that also compile JUCE's modules: the warning flags go on the files the target lists
# itself, not on the module sources JUCE adds through its module targets.
function (ruzo_warn_own_sources target)
    get_target_property (sources ${target} SOURCES)
    get_target_property (directory ${target} SOURCE_DIR)
    set_property (SOURCE ${sources} DIRECTORY "${directory}" APPEND PROPERTY COMPILE_OPTIONS ${RUZO_WARNING_FLAGS})
endfunction ()
