# The parts of the main window on their own: transfer delegates through a recording style,
# the file table's rows, crumbs and the double-click label, the file table proxy, the page
# buttons' group and the network-error slots of the restore listing and the search.
pelto_test(test_mainwindowparts SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindowparts.cpp
    LINKS pelto_guimain Qt5::Widgets Qt5::Network)
target_include_directories(test_mainwindowparts PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
