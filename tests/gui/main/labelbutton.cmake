# The label that acts as a button, used by the setup wizard and the main window.
pelto_test(test_labelbutton SOURCES ${CMAKE_CURRENT_LIST_DIR}/labelbutton.cpp LINKS pelto_guimain Qt5::Widgets)
