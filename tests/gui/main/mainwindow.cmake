# The main window with the real transfer table models behind it.
pelto_test(test_mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindow.cpp
    LINKS pelto_guimain pelto_download pelto_upload Qt5::Widgets)
