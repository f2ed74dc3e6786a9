# The wizard's default backup folders and its add-folders action, with scripted creations
# and a real backup database.
pelto_test(test_setupfolders SOURCES ${CMAKE_CURRENT_LIST_DIR}/setupfolders.cpp LINKS pelto_guisetup Qt5::Sql)
target_include_directories(test_setupfolders PRIVATE ${PROJECT_SOURCE_DIR}/tests/client ${PROJECT_SOURCE_DIR}/tests/backup/db)
