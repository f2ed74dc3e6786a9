# The remote file tree model with the stand-ins it uses, in a fixed time zone nine hours east
# of UTC; and the tree filled from the local service's listings, with its picture in a view.
pelto_test(test_remotetreemodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/remotetreemodel.cpp LINKS pelto_guimain Qt5::Widgets
    ENV "TZ=JST-9")
target_include_directories(test_remotetreemodel PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_remotetreeservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/remotetreeservice.cpp
        LINKS pelto_guimain Qt5::Widgets Qt5::Network TIMEOUT 180 SCREENSHOTS)
    target_include_directories(test_remotetreeservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
endif()
# The main window's remote browser against the local service: listings, crumbs, share
# buttons, the recent files' query items, failures and retries, searches with lazy pages,
# sharing from the file table and the detail window; pictures of the Restore page.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_remotebrowserservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/remotebrowserservice.cpp
        LINKS pelto_guimain Qt5::Widgets Qt5::Network TIMEOUT 300 SCREENSHOTS)
    target_include_directories(test_remotebrowserservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
    set_property(TARGET test_remotebrowserservice PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/gui/main)
endif()
