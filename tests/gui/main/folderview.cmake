# The backup-folder view and its row painter: drops, double clicks, the rows' texts (in the
# English catalogue) and layouts as tables, the fill of a painted row; pictures of every
# state and of the empty list.
pelto_test(test_folderview SOURCES ${CMAKE_CURRENT_LIST_DIR}/folderview.cpp
    LINKS pelto_guimain pelto_lang Qt5::Widgets SCREENSHOTS)
target_include_directories(test_folderview PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)

# A folder dropped on the view of the controller's backup-folder list, backed up by the real
# scanner and uploader against the local service.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_folderviewservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/folderviewservice.cpp
        LINKS pelto_controller Qt5::Widgets Qt5::Network TIMEOUT 180
        ENV "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
            "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
    target_include_directories(test_folderviewservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/app
        ${PROJECT_SOURCE_DIR}/tests/client)
endif()
