# zv_add_resource(TARGET target ID number TYPE name FILE path)
# Embeds a file into `target` as the resource (id, type), found at run time through
# platform::resources::Find. The target must be an executable (or link the object directly):
# the generated registration must not be dropped by the linker.
function(zv_add_resource)
  cmake_parse_arguments(R "" "TARGET;ID;TYPE;FILE" "" ${ARGN})
  set(symbol "zv_resource_${R_TARGET}_${R_ID}")
  string(MAKE_C_IDENTIFIER "${symbol}" symbol)
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  file(WRITE "${source}.in" "// Generated: embeds ${R_FILE}
#include \"platform/resources/resources.h\"

asm(\".pushsection .rodata\\n\"
    \".balign 16\\n\"
    \".hidden ${symbol}_begin\\n.global ${symbol}_begin\\n${symbol}_begin:\\n\"
    \".incbin \\\"${R_FILE}\\\"\\n\"
    \".hidden ${symbol}_end\\n.global ${symbol}_end\\n${symbol}_end:\\n\"
    \".byte 0\\n\"
    \".popsection\\n\");

extern \"C\" const unsigned char ${symbol}_begin[];
extern \"C\" const unsigned char ${symbol}_end[];

static const platform::resources::Registration registration(${R_ID}, \"${R_TYPE}\", ${symbol}_begin, ${symbol}_end);
")
  configure_file("${source}.in" "${source}" COPYONLY)
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${R_FILE}")
  target_sources(${R_TARGET} PRIVATE "${source}")
  target_link_libraries(${R_TARGET} PRIVATE zv_platform_resources)
endfunction()
