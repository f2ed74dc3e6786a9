# Adding a backup folder: the validation table over a real tree, fake mounts and fstab, and
# the create request against the local service over TLS (restores, refusals, faults), with
# the row read back by the sqlite3 command line.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_foldercreation SOURCES ${CMAKE_CURRENT_LIST_DIR}/foldercreation.cpp ${CMAKE_CURRENT_LIST_DIR}/backupservice.h
        ${CMAKE_CURRENT_LIST_DIR}/../../client/clientenv.h ${CMAKE_CURRENT_LIST_DIR}/../../client/servicefixture.h
        LINKS pelto_backupscan Qt5::Sql Qt5::Network TIMEOUT 300)
    target_include_directories(test_foldercreation PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
endif()
