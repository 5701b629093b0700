# The host's walk over the archive as its map (tar/), the windows cut from
# it, and the streams the module reads each window through (input/): part
# of hostcore, whose workers hand the module those windows.
target_sources(hostcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tar/archive_map.cpp ${CMAKE_CURRENT_LIST_DIR}/tar/archive_windows.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/tar/archive_listing.cpp ${CMAKE_CURRENT_LIST_DIR}/tar/member_facts.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/input/archive_reader.cpp ${CMAKE_CURRENT_LIST_DIR}/input/window_stream.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/input/file_stream_reader.cpp)
target_include_directories(hostcore PUBLIC ${CMAKE_CURRENT_LIST_DIR}/tar ${CMAKE_CURRENT_LIST_DIR}/input)
add_library(hostmap ALIAS hostcore)
