# What a plugin or an interpreter builds against, installed beside the server: the headers of the foundation library,
# the libraries and the generated messages, and the CMake package `virelo` that makes them the targets virelo::shared,
# virelo::plugin_IPC, virelo::interpreter_IPC and virelo::script_IPC. A project outside the tree finds them with
# find_package(virelo) once the installation is on CMAKE_PREFIX_PATH; find_package(virelo 2.4) takes an installation of
# the server's version 2.4 or a later 2.x.

install(TARGETS shared plugin_IPC interpreter_IPC script_IPC EXPORT virelo ARCHIVE DESTINATION lib)
install(DIRECTORY sources/shared DESTINATION include FILES_MATCHING PATTERN "*.h")
foreach(protocol plugin_IPC interpreter_IPC script_IPC)
  install(DIRECTORY "${PROJECT_BINARY_DIR}/projects/${protocol}" DESTINATION include FILES_MATCHING PATTERN "*.pb.h")
endforeach()

install(EXPORT virelo NAMESPACE virelo:: FILE vireloTargets.cmake DESTINATION lib/cmake/virelo)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(vireloConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES cmake/vireloConfig.cmake "${PROJECT_BINARY_DIR}/vireloConfigVersion.cmake" DESTINATION lib/cmake/virelo)
