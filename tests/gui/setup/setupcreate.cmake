# The setup wizard's create page against the local service, with pictures of its marks.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_setupcreate SOURCES ${CMAKE_CURRENT_LIST_DIR}/setupcreate.cpp
        LINKS pelto_guisetup Qt5::Widgets Qt5::Network TIMEOUT 180 SCREENSHOTS)
    target_include_directories(test_setupcreate PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
endif()
