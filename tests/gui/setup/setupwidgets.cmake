# The setup wizard's small parts: busy indicator, folder row, standard folders.
pelto_test(test_setupwidgets SOURCES ${CMAKE_CURRENT_LIST_DIR}/setupwidgets.cpp LINKS pelto_guisetup Qt5::Widgets)
