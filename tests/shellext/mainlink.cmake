# The extension's link worker against the main program's real link end (sync/engine's
# accessor and socket) in one process.
if(TARGET pelto_syncengine)
    shellext_test(test_shellext_mainlink SOURCES mainlinktest.cpp)
    target_link_libraries(test_shellext_mainlink PRIVATE pelto_syncengine)
endif()
