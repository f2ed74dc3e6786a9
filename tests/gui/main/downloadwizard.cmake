# The download wizard offscreen over a tree built from listings, with the real listing parser
# and download queue (their files read by sqlite3), fake free space and dialogs, in UTC.
pelto_test(test_downloadwizard SOURCES ${CMAKE_CURRENT_LIST_DIR}/downloadwizard.cpp
    LINKS pelto_guimain Qt5::Widgets Qt5::Network ENV "TZ=UTC" SCREENSHOTS)
target_include_directories(test_downloadwizard PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
