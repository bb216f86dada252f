# The checking builds: sanitizers, libFuzzer and the asserts on preconditions. A package build
# turns none of them on; scripts/sanitize.sh and scripts/fuzz.sh configure through these options.

set(QUELMORA_SANITIZE "" CACHE STRING "Build with sanitizers: address (with undefined behaviour) or thread")
set_property(CACHE QUELMORA_SANITIZE PROPERTY STRINGS "" address thread)
option(QUELMORA_FUZZ "Build the libFuzzer targets of fuzz/ (clang only; implies QUELMORA_SANITIZE=address)" OFF)

if(QUELMORA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QUELMORA_FUZZ needs clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}")
    endif()
    if(QUELMORA_SANITIZE STREQUAL "")
        set(QUELMORA_SANITIZE address CACHE STRING "" FORCE)
    elseif(NOT QUELMORA_SANITIZE STREQUAL "address")
        message(FATAL_ERROR "QUELMORA_FUZZ runs under address, not ${QUELMORA_SANITIZE}")
    endif()
    # Coverage for libFuzzer everywhere; only the fuzz targets link its main.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QUELMORA_SANITIZE STREQUAL "address")
    set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(QUELMORA_SANITIZE STREQUAL "thread")
    set(sanitizers -fsanitize=thread)
elseif(NOT QUELMORA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUELMORA_SANITIZE is address, thread or empty, not ${QUELMORA_SANITIZE}")
endif()

if(sanitizers)
    # Readable stacks at a speed that the tests can bear, whatever the build type says, and
    # libstdc++'s own bounds checks.
    add_compile_options(${sanitizers} -O1 -g -fno-omit-frame-pointer)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
    add_link_options(${sanitizers})
    if(QUELMORA_SANITIZE STREQUAL "address" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # The modules load into an interpreter that preloads the runtime: they must share it.
        add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,MODULE_LIBRARY>:-shared-libasan>)
    endif()
endif()

if(sanitizers OR QUELMORA_FUZZ)
    set(asserts_by_default ON)
else()
    set(asserts_by_default OFF)
endif()
option(QUELMORA_ASSERTS "Check preconditions and invariants (src/core/assert.h); on in sanitizer and fuzz builds"
       ${asserts_by_default})
if(QUELMORA_ASSERTS)
    add_compile_definitions(QUELMORA_CHECKS)
endif()
