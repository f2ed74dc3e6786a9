# The backup-folder list: the row state over a real master and copy, and the list model with
# stand-ins for the creations and delete tasks, against a real backup database.
pelto_test(test_mountpointrow SOURCES ${CMAKE_CURRENT_LIST_DIR}/mountpointrow.cpp LINKS pelto_guimain)
pelto_test(test_mountpointmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/mountpointmodel.cpp
    LINKS pelto_guimain pelto_lang Qt5::Sql)
