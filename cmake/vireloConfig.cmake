# The libraries that virelo's own link against, found again where a plugin or an interpreter is built.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(Boost 1.71 COMPONENTS chrono filesystem thread)
find_dependency(OpenSSL)
find_dependency(Poco COMPONENTS Foundation Util Net NetSSL Crypto Zip)
find_dependency(Protobuf)
find_dependency(LibArchive)

include("${CMAKE_CURRENT_LIST_DIR}/vireloTargets.cmake")
