# stelvane_add_shaders(target OUTPUT_DIR dir): compiles every shaders/*.vert and shaders/*.frag
# to SPIR-V ("<name>.vert.spv") in OUTPUT_DIR and makes `target` depend on them; shaders/*.glsl
# are the files they include.
function(stelvane_add_shaders target)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "" ${ARGN})
  find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
  file(GLOB sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/shaders/*.vert ${PROJECT_SOURCE_DIR}/shaders/*.frag)
  # Files the shaders #include; a change to one recompiles every shader.
  file(GLOB includes CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/shaders/*.glsl)
  set(outputs)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME)
    set(out ${ARG_OUTPUT_DIR}/${name}.spv)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT_DIR}
      COMMAND ${GLSLANG_VALIDATOR} -V --target-env vulkan1.3 -o ${out} ${src}
      DEPENDS ${src} ${includes}
      COMMENT "Compiling shader ${name}"
      VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target}_shaders DEPENDS ${outputs})
  add_dependencies(${target} ${target}_shaders)
endfunction()
