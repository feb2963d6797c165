# Reading the model of an open IFC file: file access and product listing, storeys, appearance,
# property sets and type objects.
stelvane_add_library(ifc_reading
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/ifc_file_access.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ifc_file_access.h
    ${CMAKE_CURRENT_SOURCE_DIR}/product_listing.cpp ${CMAKE_CURRENT_SOURCE_DIR}/product_listing.h
    ${CMAKE_CURRENT_SOURCE_DIR}/storey_index.cpp ${CMAKE_CURRENT_SOURCE_DIR}/storey_index.h
    ${CMAKE_CURRENT_SOURCE_DIR}/product_appearance.cpp ${CMAKE_CURRENT_SOURCE_DIR}/product_appearance.h
    ${CMAKE_CURRENT_SOURCE_DIR}/product_properties_reader.cpp ${CMAKE_CURRENT_SOURCE_DIR}/product_properties_reader.h
    ${CMAKE_CURRENT_SOURCE_DIR}/entity_reading.h
  PUBLIC_LIBS stelvane::ifc stelvane::ifclib_model
  PRIVATE_LIBS stelvane::base)
