include(${CMAKE_CURRENT_LIST_DIR}/../header-only.cmake)
zk_header_only_package(nlohmann_json::nlohmann_json /usr/include/nlohmann)
set(nlohmann_json_FOUND TRUE)
