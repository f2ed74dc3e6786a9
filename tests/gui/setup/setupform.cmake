# The setup wizard's form, its texts, the language list and the device page, with pictures.
pelto_test(test_setupform SOURCES ${CMAKE_CURRENT_LIST_DIR}/setupform.cpp LINKS pelto_guisetup pelto_lang Qt5::Widgets SCREENSHOTS)
target_include_directories(test_setupform PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
