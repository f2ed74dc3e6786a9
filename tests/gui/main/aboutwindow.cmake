# The About window over the client updater against the local service's update folder, with a
# fake launcher: check, offer, install with progress, refused installs; its pictures.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_aboutwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/aboutwindow.cpp
        LINKS pelto_guimain Qt5::Widgets Qt5::Network TIMEOUT 240 SCREENSHOTS)
    set_property(TARGET test_aboutwindow PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/gui/main)
    target_include_directories(test_aboutwindow PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
    target_compile_definitions(test_aboutwindow PRIVATE PELTO_UPDATE_SIGNING_KEY="${PELTO_UPDATE_SIGNING_KEY_FILE}")
endif()
