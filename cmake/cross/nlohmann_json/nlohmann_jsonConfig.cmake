# nlohmann_json for a cross build: Debian's headers, copied into the build
# directory so that the host's /usr/include stays out of the target's search.
if(NOT TARGET nlohmann_json::nlohmann_json)
  set(helomat_json_include ${CMAKE_BINARY_DIR}/cross-include)
  file(COPY /usr/include/nlohmann DESTINATION ${helomat_json_include})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${helomat_json_include})
endif()
