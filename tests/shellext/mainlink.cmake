# The extension's link worker against the main program's real link end (sync/engine's
# accessor and socket) in one process.
if(TARGET pelto_syncengine)
    pelto_test(test_shellext_mainlink SOURCES mainlinktest.cpp shellexttestsupport.h
        LINKS pelto_shellext pelto_syncengine LABELS shellext)
    target_compile_definitions(test_shellext_mainlink PRIVATE
        PELTO_PYTHON3="/usr/bin/python3"
        LINK_PEER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/linkpeer.py")
endif()
