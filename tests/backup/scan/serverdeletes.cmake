# Server deletes of vanished paths against the local service over TLS: pace, one request at a
# time, rows removed (read by the sqlite3 command line) or kept by the reply, the presence and
# existence guards over a fake mount table, and scan → delete → rescan end to end.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_serverdeletes SOURCES ${CMAKE_CURRENT_LIST_DIR}/serverdeletes.cpp ${CMAKE_CURRENT_LIST_DIR}/backupservice.h
        ${CMAKE_CURRENT_LIST_DIR}/../db/dbfixture.h ${CMAKE_CURRENT_LIST_DIR}/../../client/clientenv.h
        ${CMAKE_CURRENT_LIST_DIR}/../../client/servicefixture.h
        LINKS pelto_upload pelto_backupscan Qt5::Sql Qt5::Network TIMEOUT 300)
    target_include_directories(test_serverdeletes PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
endif()
