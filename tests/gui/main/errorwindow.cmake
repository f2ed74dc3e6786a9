# The upload-error window against the upload queue manager on an engine thread and a real
# backup database.
pelto_test(test_errorwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/errorwindow.cpp
    LINKS pelto_guimain Qt5::Sql Qt5::Widgets SCREENSHOTS)
target_include_directories(test_errorwindow PRIVATE ${PROJECT_SOURCE_DIR}/tests/backup/db
    ${PROJECT_SOURCE_DIR}/tests/client ${PROJECT_SOURCE_DIR}/tests/app)
