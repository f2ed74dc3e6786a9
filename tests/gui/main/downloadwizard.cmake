# The download wizard offscreen over a tree built from listings, with the real listing parser
# and download queue (their files read by sqlite3), fake free space and dialogs, in UTC.
pelto_test(test_downloadwizard SOURCES ${CMAKE_CURRENT_LIST_DIR}/downloadwizard.cpp
    LINKS pelto_guimain Qt5::Widgets Qt5::Network ENV "TZ=UTC" SCREENSHOTS)
target_include_directories(test_downloadwizard PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)

# The wizard against the local service over TLS with the controller's download component: a
# folder and a revision restored (md5sum, stat), Cancel during a stalled change log, a name
# leading out of the folder, a refused change log with its picture.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_downloadwizardservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/downloadwizardservice.cpp
        LINKS pelto_guimain pelto_controller Qt5::Widgets Qt5::Network TIMEOUT 240 SCREENSHOTS)
    target_include_directories(test_downloadwizardservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/client
        ${PROJECT_SOURCE_DIR}/app)
endif()
