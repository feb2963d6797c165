# The load pipeline: geometry extraction, product meshes and draw groups, the load pipeline itself,
# the load job and its thread, and the model snapshot built from a finished load.
if(TARGET ifc_reading AND TARGET ifclib_geom)
  stelvane_add_library(ifc_pipeline
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/geometry_extraction.cpp ${CMAKE_CURRENT_SOURCE_DIR}/geometry_extraction.h
      ${CMAKE_CURRENT_SOURCE_DIR}/product_meshes.cpp ${CMAKE_CURRENT_SOURCE_DIR}/product_meshes.h
      ${CMAKE_CURRENT_SOURCE_DIR}/draw_groups.cpp ${CMAKE_CURRENT_SOURCE_DIR}/draw_groups.h
      ${CMAKE_CURRENT_SOURCE_DIR}/load_handoff.h
      ${CMAKE_CURRENT_SOURCE_DIR}/load_pipeline.cpp ${CMAKE_CURRENT_SOURCE_DIR}/load_pipeline.h
      ${CMAKE_CURRENT_SOURCE_DIR}/load_job.cpp ${CMAKE_CURRENT_SOURCE_DIR}/load_job.h
      ${CMAKE_CURRENT_SOURCE_DIR}/load_snapshot_builder.cpp ${CMAKE_CURRENT_SOURCE_DIR}/load_snapshot_builder.h
    PUBLIC_LIBS stelvane::ifc stelvane::ifc_reading stelvane::ifclib_geom stelvane::render_geom stelvane::core_shared
    PRIVATE_LIBS stelvane::base stelvane::platform)
endif()
