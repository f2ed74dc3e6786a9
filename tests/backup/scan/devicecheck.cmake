# The device check: its database db/bcmp.db read back by the sqlite3 command line, the reader
# of the service's lists, and the check of backup folders against the local service, with
# db/main.db read by sqlite3 (and a rescan through the upload queue manager afterwards).
pelto_test(test_devicecheckunits SOURCES ${CMAKE_CURRENT_LIST_DIR}/devicecheckdb.cpp LINKS pelto_backupscan Qt5::Sql)
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_devicecheck SOURCES ${CMAKE_CURRENT_LIST_DIR}/devicecheck.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../db/dbfixture.h ${CMAKE_CURRENT_LIST_DIR}/../../client/clientenv.h
        ${CMAKE_CURRENT_LIST_DIR}/../../client/servicefixture.h
        LINKS pelto_upload pelto_backupscan Qt5::Sql Qt5::Network TIMEOUT 600)
    target_include_directories(test_devicecheck PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
endif()
