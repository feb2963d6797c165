# The IFC subset export: the keep set of the chosen products, then their copy under the same
# ids into a new file of the source's schema.
stelvane_add_library(export_subset
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/ifc_subset_keep_set.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ifc_subset_keep_set.h
    ${CMAKE_CURRENT_SOURCE_DIR}/ifc_subset_export.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ifc_subset_export.h
  PUBLIC_LIBS stelvane::ifclib_model stelvane::ifclib_edit stelvane::base stelvane::platform
  PRIVATE_LIBS stelvane::ifc stelvane::ifc_reading)
