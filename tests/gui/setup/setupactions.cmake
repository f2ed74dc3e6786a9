# The setup wizard's log-in, account and computer actions against the local service.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_setupactions SOURCES ${CMAKE_CURRENT_LIST_DIR}/setupactions.cpp
        LINKS pelto_guisetup pelto_lang Qt5::Widgets Qt5::Network TIMEOUT 180)
    target_include_directories(test_setupactions PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
endif()
