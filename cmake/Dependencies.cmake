find_package(Threads REQUIRED)
find_package(Boost 1.71 REQUIRED COMPONENTS chrono filesystem thread)
find_package(OpenSSL REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Util Net NetSSL Crypto Zip)
find_package(Protobuf REQUIRED)
find_package(LibArchive REQUIRED)
find_package(SQLite3 REQUIRED)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)

# libpq is loaded at run time, and only when PostgreSQL is chosen: the build needs its header alone.
find_path(LIBPQ_INCLUDE_DIR libpq-fe.h PATH_SUFFIXES postgresql REQUIRED)
