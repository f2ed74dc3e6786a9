# The search box's parts without a service (its form, line edit, style and placeholder, the
# request's address, the parser's reading of replies written by python3's ElementTree); the
# share column of the file table; and searches against the local service (the request on the
# wire, the box while searching, failures, aborts, the parser's thread, lazy pages).
pelto_test(test_searchparts SOURCES ${CMAKE_CURRENT_LIST_DIR}/searchparts.cpp LINKS pelto_guimain Qt5::Widgets
    Qt5::Network)
target_include_directories(test_searchparts PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
pelto_test(test_sharecolumn SOURCES ${CMAKE_CURRENT_LIST_DIR}/sharecolumn.cpp LINKS pelto_guimain Qt5::Widgets
    SCREENSHOTS)
target_include_directories(test_sharecolumn PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_searchservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/searchservice.cpp
        LINKS pelto_guimain Qt5::Widgets Qt5::Network TIMEOUT 240 SCREENSHOTS)
    target_include_directories(test_searchservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
endif()
