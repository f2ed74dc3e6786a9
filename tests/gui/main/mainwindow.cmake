# The main window built with fakes behind it: the profile, the settings and a real backup
# scheduler fed from a schedule file; its transfer figures, account line, logo, page buttons,
# shortcuts, built state, weekday boxes and language changes; pictures of every page and tab,
# also in Norwegian.
pelto_test(test_mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindow.cpp
    LINKS pelto_guimain pelto_lang pelto_download pelto_upload pelto_backupscan Qt5::Widgets
    SCREENSHOTS)
target_include_directories(test_mainwindow PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
