# The layers of the plain C++ code, each a static library stacked on the one declared before it.
#
# A layer compiles against an include root of its own, ${CMAKE_BINARY_DIR}/include/<layer>/,
# which holds links to src/<layer> and to the layers below it and to nothing else: an include of a
# layer above (core including "learning/observation.h") finds no file and fails to build. The
# order of the quelmora_layer() calls is the order of the layers.

# quelmora_layer(NAME TARGET SOURCE...): the static library TARGET of src/NAME/SOURCE...
function(quelmora_layer name target)
    get_property(below GLOBAL PROPERTY quelmora_layers)
    get_property(previous GLOBAL PROPERTY quelmora_top_layer)

    set(root "${CMAKE_BINARY_DIR}/include/${name}")
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}")
    foreach(visible IN LISTS below ITEMS ${name})
        file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${visible}" "${root}/${visible}" SYMBOLIC)
    endforeach()

    list(TRANSFORM ARGN PREPEND "src/${name}/")
    add_library(${target} STATIC ${ARGN})
    target_include_directories(${target} PUBLIC "${root}")
    if(previous)
        target_link_libraries(${target} PUBLIC ${previous})
    endif()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)

    set_property(GLOBAL APPEND PROPERTY quelmora_layers ${name})
    set_property(GLOBAL PROPERTY quelmora_top_layer ${target})
endfunction()
