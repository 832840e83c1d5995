# vt_unity_build(TARGET BATCH): compiles TARGET's sources BATCH to a unit. Parsing
# the standard library, the generated interfaces and the JSON library once per unit
# instead of once per file is most of what it saves (about half the set-up build).
#
# A unit is one translation unit, so the files of a unit share their anonymous
# namespaces: two files of a target must not define the same name there. Files that
# name their trace class with VT_TRACE_CLASS (a per-file constant by design) are
# left out of the units and compiled alone.
function(vt_unity_build target batch)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    set(path ${source})
    if(NOT IS_ABSOLUTE ${path})
      set(path ${dir}/${source})
    endif()
    if(EXISTS ${path})
      file(STRINGS ${path} own_trace_class REGEX "^VT_TRACE_CLASS\\(" LIMIT_COUNT 1)
      if(own_trace_class)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
endfunction()
