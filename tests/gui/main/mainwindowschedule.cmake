# The main window's backup schedule tab over a real (unstarted) backup scheduler and its
# schedule file, a fresh settings store and a Sunday-first week; pictures of both modes.
pelto_test(test_mainwindowschedule SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindowschedule.cpp
    LINKS pelto_guimain pelto_download pelto_upload pelto_backupscan Qt5::Widgets SCREENSHOTS)
set_property(TARGET test_mainwindowschedule PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/gui/main)
target_include_directories(test_mainwindowschedule PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
