# zv_add_skin(TARGET target DIR folder)
# Zips every file under `folder` (paths relative to it, "img/x.png") with `cmake -E tar` and
# embeds the archive into `target` as the skin resource "ZIPRES"/102 (dui::Skin::FromResource).
function(zv_add_skin)
  cmake_parse_arguments(S "" "TARGET;DIR" "" ${ARGN})
  file(GLOB_RECURSE files RELATIVE "${S_DIR}" CONFIGURE_DEPENDS "${S_DIR}/*")
  list(SORT files)
  set(inputs "")
  foreach(file IN LISTS files)
    list(APPEND inputs "${S_DIR}/${file}")
  endforeach()
  set(zip "${CMAKE_CURRENT_BINARY_DIR}/${S_TARGET}_skin.zip")
  add_custom_command(
    OUTPUT "${zip}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${zip}"
    COMMAND ${CMAKE_COMMAND} -E tar cf "${zip}" --format=zip -- ${files}
    WORKING_DIRECTORY "${S_DIR}"
    DEPENDS ${inputs}
    COMMENT "Zipping the skin of ${S_TARGET}"
    VERBATIM)
  add_custom_target(${S_TARGET}_skin DEPENDS "${zip}")
  add_dependencies(${S_TARGET} ${S_TARGET}_skin)
  zv_add_resource(TARGET ${S_TARGET} ID 102 TYPE ZIPRES FILE "${zip}")
endfunction()
