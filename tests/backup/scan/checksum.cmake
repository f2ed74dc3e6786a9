# The checksum worker, driven as the uploader's upload instance drives it (a worker on a thread
# of its own, started by a queued call by name); md5sum is the reference for the digests.
pelto_test(test_checksumgenerator SOURCES ${CMAKE_CURRENT_LIST_DIR}/checksum.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../app/settingsfixture.h LINKS pelto_backupscan)
