# Installs the build tree into a fresh prefix, builds the tiny host against
# the installed package and runs it and the installed tavrin-host.
# Variables: BUILD_DIR, SOURCE_DIR, GENERATOR, CXX, CXX_FLAGS, LINK_FLAGS, BUILD_TYPE.
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE made)
if(made OR NOT IS_DIRECTORY "${work}")
    message(FATAL_ERROR "mktemp -d failed")
endif()

function(step expected)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(rc)
        file(REMOVE_RECURSE "${work}")
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}${err}")
    endif()
    if(expected AND NOT out STREQUAL expected)
        file(REMOVE_RECURSE "${work}")
        message(FATAL_ERROR "${ARGN} printed\n${out}\ninstead of\n${expected}")
    endif()
endfunction()

set(prefix "${work}/prefix")
set(text "[PK3102]CRC Error! PKT file may be damaged!  (Error code = 3102)\n")
step("" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
step("" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${work}/build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
step("" "${CMAKE_COMMAND}" --build "${work}/build")
step("${text}" "${work}/build/tiny-host")
# Under the address sanitizer dlopen is called from its runtime, whose
# search path lacks the host's own; say where the library is instead.
set(loader_path "")
if(CXX_FLAGS MATCHES "-fsanitize")
    set(loader_path "LD_LIBRARY_PATH=${prefix}/lib")
endif()
step("${text}" "${CMAKE_COMMAND}" -E env ${loader_path} "${prefix}/bin/tavrin-host" errors 3102)
file(REMOVE_RECURSE "${work}")
