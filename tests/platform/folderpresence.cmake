# Whether a backup folder is there: its path, the fstab drives and the mounts seen holding
# it, over a fake mount table; optical discs by their file system.
pelto_test(test_folderpresence SOURCES ${CMAKE_CURRENT_LIST_DIR}/folderpresence.cpp LINKS pelto_platform)
