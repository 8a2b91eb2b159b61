# The generator runs on the building machine, also when the code is for another one.
find_program(VIRELO_PROTOC protoc REQUIRED NO_CMAKE_FIND_ROOT_PATH)

# virelo_protocol(<folder>)
#
# Makes the library virelo::<folder> from the .proto files of a folder; "a.proto" is included as "<folder>/a.pb.h".
# The code is generated for the lite runtime: the same bytes on the wire, without megabytes of reflection in memory.
function(virelo_protocol folder)
  set(source "${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${folder}")
  file(GLOB definitions CONFIGURE_DEPENDS "${source}/*.proto")

  set(generated "")
  foreach(definition IN LISTS definitions)
    cmake_path(GET definition STEM stem)
    list(APPEND generated "${output}/${stem}.pb.h" "${output}/${stem}.pb.cc")
  endforeach()
  file(MAKE_DIRECTORY "${output}")
  add_custom_command(OUTPUT ${generated}
    COMMAND "${VIRELO_PROTOC}" "--proto_path=${source}" "--cpp_out=lite:${output}" ${definitions}
    DEPENDS ${definitions} "${VIRELO_PROTOC}"
    COMMENT "Generating the messages of ${folder}"
    VERBATIM)

  add_library(${folder} STATIC ${generated})
  add_library(virelo::${folder} ALIAS ${folder})
  target_compile_options(${folder} PRIVATE -w)
  set_target_properties(${folder} PROPERTIES CXX_CLANG_TIDY "" EXPORT_COMPILE_COMMANDS OFF)
  target_include_directories(${folder} SYSTEM PUBLIC "$<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}>"
    "$<INSTALL_INTERFACE:include>")
  target_link_libraries(${folder} PUBLIC protobuf::libprotobuf-lite)
endfunction()
