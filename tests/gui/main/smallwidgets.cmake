# The small widgets of the main window's form: the wrapping layout's geometry, the hover
# panel, and the combo box and slider that leave the wheel to their scroll area.
pelto_test(test_smallwidgets SOURCES ${CMAKE_CURRENT_LIST_DIR}/smallwidgets.cpp LINKS pelto_guimain Qt5::Widgets)
