# The setup wizard's page flow driven by clicks and keys against the local service, with
# pictures of the device page's states and of a failed log-in.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_setupflow SOURCES ${CMAKE_CURRENT_LIST_DIR}/setupflow.cpp
        LINKS pelto_guisetup pelto_lang Qt5::Widgets Qt5::Network Qt5::Sql TIMEOUT 180 SCREENSHOTS)
    target_include_directories(test_setupflow PRIVATE ${PROJECT_SOURCE_DIR}/tests/client
        ${PROJECT_SOURCE_DIR}/tests/backup/scan)
endif()
