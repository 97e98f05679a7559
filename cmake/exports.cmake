# quillox_exports_only(TARGET BASE): a plug-in module exports its entry
# points alone, named in BASE.def on Windows and in the version script
# BASE.map elsewhere (both beside the target's CMakeLists). On Windows the
# release's debug sections go too.
function(quillox_exports_only target base)
  if(WIN32)
    target_sources(${target} PRIVATE ${base}.def)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-Wl,--strip-debug>)
  else()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${base}.map)
    target_link_options(${target} PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/${base}.map
                        -Wl,--no-undefined)
  endif()
endfunction()
