# The mime icon tables and the pictures of the remote browser in the resources.
pelto_test(test_mimeicons SOURCES ${CMAKE_CURRENT_LIST_DIR}/mimeicons.cpp LINKS pelto_guimain Qt5::Widgets)
