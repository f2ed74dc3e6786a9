# The download rate controller, its ticks driven by hand.
pelto_test(test_downloadrate SOURCES ${CMAKE_CURRENT_LIST_DIR}/ratecontroller.cpp LINKS pelto_download)
