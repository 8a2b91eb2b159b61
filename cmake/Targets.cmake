# virelo_library(<name> FOLDER <folder> [FLAT] [EXCLUDE <subfolder>...] [PUBLIC <library>...] [PRIVATE <library>...])
#
# Makes the library virelo::<name> from the sources of a folder and, unless FLAT, of its subfolders but those excluded.
function(virelo_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FLAT" "FOLDER" "PUBLIC;PRIVATE;EXCLUDE")
  if(arg_FLAT)
    file(GLOB sources CONFIGURE_DEPENDS "${arg_FOLDER}/*.cpp")
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${arg_FOLDER}/*.cpp")
  endif()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(folder IN LISTS arg_EXCLUDE)  # folders below it that are libraries of their own
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${arg_FOLDER}/${folder}/")
  endforeach()

  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${arg_PUBLIC})
  endif()
  add_library(virelo::${name} ALIAS ${name})
endfunction()

# virelo_install_once(<file or folder> <destination>)
#
# Installs a file or folder into <destination> of the prefix only where nothing of its name is, so that what the user
# keeps there (the settings, a package that they changed) stays.
function(virelo_install_once path destination)
  cmake_path(GET path FILENAME name)
  install(CODE "
    if(NOT EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
      file(INSTALL \"${path}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" USE_SOURCE_PERMISSIONS)
    endif()")
endfunction()
