# Local change detection: names brought into form C and the new-folder walk, then the
# change watcher over real inotify and over the fake source, the sync folder watcher and the
# volume event test.
pelto_test(test_namenormalising SOURCES ${CMAKE_CURRENT_LIST_DIR}/namenormalising.cpp LINKS pelto_syncengine)
pelto_test(test_localchanges SOURCES ${CMAKE_CURRENT_LIST_DIR}/localchanges.cpp LINKS pelto_syncengine TIMEOUT 180)
