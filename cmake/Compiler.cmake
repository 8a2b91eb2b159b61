set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Werror)
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(LINKER:--gc-sections LINKER:--as-needed)
# The relocations of a position-independent executable are loaded with it and stay resident: packed, those of the
# server take 2 KiB rather than 240. A linker that cannot pack them for the target only warns, hence the fatal warnings
# of the check; a C library that cannot load them fails it.
include(CheckLinkerFlag)
check_linker_flag(CXX LINKER:--fatal-warnings,-z,pack-relative-relocs VIRELO_PACKED_RELOCATIONS)
if(VIRELO_PACKED_RELOCATIONS)
  add_link_options(LINKER:-z,pack-relative-relocs)
endif()

# Databases and archives outgrow 2 GiB on 32-bit machines too.
add_compile_definitions(_FILE_OFFSET_BITS=64)

set(VIRELO_SANITIZERS "" CACHE STRING "The value of -fsanitize=, or empty")
if(VIRELO_SANITIZERS)
  add_compile_options(-fsanitize=${VIRELO_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VIRELO_SANITIZERS})
endif()

# The paths below the source folder, and the build folder, are hashed as relative ones, so that a checkout anywhere (a
# fresh clone, another worktree) finds what another checkout compiled; a hit may then carry the other's folder in its
# debug information. A sanitizer's list of exceptions counts by its content, not by its path.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(launcher env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=1)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize-ignorelist=([^ ]+)")
    list(APPEND launcher "CCACHE_IGNOREOPTIONS=-fsanitize-ignorelist=*" "CCACHE_EXTRAFILES=${CMAKE_MATCH_1}")
  endif()
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher} "${CCACHE_PROGRAM}")
endif()

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM AND CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT CMAKE_CROSSCOMPILING)
  add_link_options(-fuse-ld=mold)
endif()
