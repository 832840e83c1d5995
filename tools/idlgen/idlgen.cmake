# vt_idl_generate(TARGET <library> IDL <root.idl> SUBDIR <path> [NAME <name>] [GUIDS <library>] [DEPENDS <files...>])
#
# Runs tools/idlgen/idlgen.py on the root IDL at build time and builds its output into
# the static library <library>. The generated files go to ${VT_GENERATED_DIR}/<SUBDIR>:
#   <name>.h            interfaces, IID_/CLSID_/LIBID_ declarations, vt::com::interface_traits,
#                       coclass and library tags (include as "<SUBDIR>/<name>.h")
#   <name>_i.cpp        GUID definitions
#   <name>_dispatch.cpp late-binding tables of the dual interfaces, the interface and coclass tables
#   <name>_classes.h    the class table's rows (CLSID, class name, ProgIDs, aggregation)
# DEPENDS lists every file the root IDL #includes (the rule re-runs when one changes).
# GUIDS <library>: the GUID definitions (<name>_i.cpp) form a static library of their
# own, which <library> links; a client of the object model links only that one.
set(VT_IDLGEN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/idlgen.py CACHE INTERNAL "The IDL generator")
file(GLOB vt_idlgen_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.py)
set(VT_IDLGEN_SOURCES ${vt_idlgen_sources} CACHE INTERNAL "The IDL generator's reader and writers")

function(vt_idl_generate)
  cmake_parse_arguments(G "" "TARGET;IDL;SUBDIR;NAME;GUIDS" "DEPENDS" ${ARGN})
  if(NOT G_NAME)
    get_filename_component(G_NAME ${G_IDL} NAME_WE)
  endif()
  set(out ${VT_GENERATED_DIR}/${G_SUBDIR})
  set(outputs ${out}/${G_NAME}.h ${out}/${G_NAME}_i.cpp ${out}/${G_NAME}_dispatch.cpp ${out}/${G_NAME}_classes.h)
  get_filename_component(idl_dir ${G_IDL} DIRECTORY)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND Python3::Interpreter ${VT_IDLGEN_SCRIPT} ${G_IDL} --out-dir ${out} --name ${G_NAME}
            --include-prefix ${G_SUBDIR} -I ${idl_dir}
    DEPENDS ${G_IDL} ${G_DEPENDS} ${VT_IDLGEN_SOURCES}
    COMMENT "Generating ${G_SUBDIR}/${G_NAME} from ${G_NAME}.idl"
    VERBATIM)
  # The generation has a target of its own: a custom command placed only in the
  # libraries below would wait for everything they link (the platform layer) before
  # it ran, and every file that includes the headers would wait with it.
  add_custom_target(${G_TARGET}_generated DEPENDS ${outputs})
  if(G_GUIDS)
    add_library(${G_GUIDS} STATIC ${out}/${G_NAME}_i.cpp)
    target_link_libraries(${G_GUIDS} PUBLIC vt_platform PRIVATE $<BUILD_INTERFACE:vt_warnings>)
    target_include_directories(${G_GUIDS} PUBLIC $<BUILD_INTERFACE:${VT_GENERATED_DIR}>)
    add_library(${G_TARGET} STATIC ${out}/${G_NAME}.h ${out}/${G_NAME}_dispatch.cpp ${out}/${G_NAME}_classes.h)
    target_link_libraries(${G_TARGET} PUBLIC ${G_GUIDS})
  else()
    add_library(${G_TARGET} STATIC ${outputs})
  endif()
  target_link_libraries(${G_TARGET} PUBLIC vt_com PRIVATE vt_warnings)
  target_include_directories(${G_TARGET} PUBLIC ${VT_GENERATED_DIR})
  add_dependencies(${G_TARGET} ${G_TARGET}_generated)
  if(G_GUIDS)
    add_dependencies(${G_GUIDS} ${G_TARGET}_generated)
  endif()
endfunction()
