# Flintwell.dll on Windows: its three entry points go out under the names an
# MSVC build of the CFlintwell declaration exports, and the engine imports them
# by those names, so a host's own Flintwell.dll can stand in for this one.
# Each row: the GNU symbol, the MSVC export name.
set(TAVRIN_FLINTWELL_ENTRIES
    "_ZN10CFlintwellC1Ev" "??0CFlintwell@@QAE@XZ"
    "_ZN10CFlintwellD1Ev" "??1CFlintwell@@QAE@XZ"
    "_ZN10CFlintwell10GetImgSizeEPv" "?GetImgSize@CFlintwell@@QAE_KPAX@Z")

set(exports "LIBRARY Flintwell.dll\nEXPORTS\n")
set(imports "LIBRARY Flintwell.dll\nEXPORTS\n")
set(entries ${TAVRIN_FLINTWELL_ENTRIES})
while(entries)
    list(POP_FRONT entries gnu msvc)
    string(APPEND exports "    \"${msvc}\" = ${gnu}\n")
    string(APPEND imports "    ${gnu} == \"${msvc}\"\n")
endwhile()
set(flintwell_def ${PROJECT_BINARY_DIR}/Flintwell.def)
set(flintwell_imports_def ${PROJECT_BINARY_DIR}/FlintwellImports.def)
# Written only when changed, so that a new configure relinks nothing.
foreach(def exports imports)
    file(WRITE ${PROJECT_BINARY_DIR}/${def}.def.new "${${def}}")
endforeach()
file(COPY_FILE ${PROJECT_BINARY_DIR}/exports.def.new ${flintwell_def} ONLY_IF_DIFFERENT)
file(COPY_FILE ${PROJECT_BINARY_DIR}/imports.def.new ${flintwell_imports_def} ONLY_IF_DIFFERENT)

target_sources(flintwell PRIVATE ${flintwell_def})
set_target_properties(flintwell PROPERTIES OUTPUT_NAME Flintwell PREFIX "")

# The import library the engine links: GNU symbols that bind to those names.
set(flintwell_imports_lib ${PROJECT_BINARY_DIR}/libFlintwellImports.a)
add_custom_command(OUTPUT ${flintwell_imports_lib}
    COMMAND ${CMAKE_DLLTOOL} -d ${flintwell_imports_def} -l ${flintwell_imports_lib}
    DEPENDS ${flintwell_imports_def} VERBATIM)
add_custom_target(tavrin_flintwell_import_lib DEPENDS ${flintwell_imports_lib})
add_library(tavrin_flintwell_imports INTERFACE)
target_link_libraries(tavrin_flintwell_imports INTERFACE ${flintwell_imports_lib})
target_include_directories(tavrin_flintwell_imports INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
add_dependencies(tavrin_flintwell_imports tavrin_flintwell_import_lib flintwell)
