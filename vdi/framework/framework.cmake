# The member forwarders of every interface of the object model
# ("vdi/framework/forwarders.h" in the generated tree), written from the IDL by
# forwarders.py with the object model's own IDL reader.
set(vt_vdi_forwarders ${VT_GENERATED_DIR}/vdi/framework/forwarders.h)
file(GLOB vt_vdi_idl_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/server/interfaces/*.idl)
file(GLOB vt_vdi_idlgen_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/idlgen/*.py)
add_custom_command(
  OUTPUT ${vt_vdi_forwarders}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/forwarders.py ${PROJECT_SOURCE_DIR}/server/interfaces/vtadsp.idl
          --idlgen ${PROJECT_SOURCE_DIR}/tools/idlgen/idlgen.py --interface-header server/interfaces/vtadsp.h
          --output ${vt_vdi_forwarders} -I ${PROJECT_SOURCE_DIR}/server/interfaces
  DEPENDS ${vt_vdi_idl_files} ${CMAKE_CURRENT_LIST_DIR}/forwarders.py ${vt_vdi_idlgen_sources}
  COMMENT "Generating vdi/framework/forwarders.h from vtadsp.idl"
  VERBATIM)
add_custom_target(vt_vdi_forwarders DEPENDS ${vt_vdi_forwarders})
add_dependencies(vt_vdi vt_vdi_forwarders)
target_sources(vt_vdi PRIVATE ${vt_vdi_forwarders})
