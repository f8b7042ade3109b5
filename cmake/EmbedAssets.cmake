# Turns the files under assets/icons, assets/illustrations and assets/logo into one
# generated C++ source that holds them as static byte arrays.
function(yalo_embed_assets out_var)
  file(GLOB embedded CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/assets/icons/*.svg
    ${PROJECT_SOURCE_DIR}/assets/illustrations/*.svg
    ${PROJECT_SOURCE_DIR}/assets/logo/*.png)
  list(SORT embedded)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets_data.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DFILES=${embedded}"
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_assets_gen.cmake
    DEPENDS ${embedded} ${PROJECT_SOURCE_DIR}/cmake/embed_assets_gen.cmake
    COMMENT "Embedding assets"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
