# The backup-folder list: the row state over a real master and copy, and the list model with
# stand-ins for the creations and delete tasks, against a real backup database.
pelto_test(test_mountpointrow SOURCES ${CMAKE_CURRENT_LIST_DIR}/mountpointrow.cpp LINKS pelto_guimain)
pelto_test(test_mountpointmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/mountpointmodel.cpp
    LINKS pelto_guimain pelto_lang Qt5::Sql)

# The list against the local service over TLS: creations and deletes on the service, rows
# through the upload queue manager's masters and the broker, db/main.db read by sqlite3.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_mountpointservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/mountpointservice.cpp
        LINKS pelto_guimain pelto_controller Qt5::Sql Qt5::Network TIMEOUT 180)
    target_include_directories(test_mountpointservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/client
        ${PROJECT_SOURCE_DIR}/tests/backup/scan ${PROJECT_SOURCE_DIR}/app)
endif()
