# hostmap: the host's walk over the archive as its map (tar/), the windows
# cut from it, and the streams the module reads each window through
# (input/).  It needs only tarformat and the public header.
add_library(hostmap STATIC ${CMAKE_CURRENT_LIST_DIR}/tar/archive_map.cpp ${CMAKE_CURRENT_LIST_DIR}/tar/archive_windows.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/tar/archive_listing.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/tar/member_facts.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/input/archive_reader.cpp ${CMAKE_CURRENT_LIST_DIR}/input/window_stream.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/input/file_stream_reader.cpp)
target_include_directories(hostmap PUBLIC ${CMAKE_CURRENT_LIST_DIR}/tar ${CMAKE_CURRENT_LIST_DIR}/input)
# The facts the rest of the host reads (EntryFacts) are hostcore's for now.
target_link_libraries(hostmap PUBLIC tarformat hostcore)
