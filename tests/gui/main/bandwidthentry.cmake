# The bandwidth entry: typed rates and what they commit, the validator's pattern, the units
# offered while typing, focus loss and the unit setting; pictures of both modes and units.
pelto_test(test_bandwidthentry SOURCES ${CMAKE_CURRENT_LIST_DIR}/bandwidthentry.cpp
    LINKS pelto_guimain Qt5::Widgets SCREENSHOTS)
