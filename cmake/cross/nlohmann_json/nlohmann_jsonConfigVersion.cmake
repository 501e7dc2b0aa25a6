# The version of Debian's package, which this configuration copies.
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
