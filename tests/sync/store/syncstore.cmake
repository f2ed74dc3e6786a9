# The sync database against the sqlite3 command line, and its records, keys and dotfile form.
pelto_test(test_syncdatabase SOURCES ${CMAKE_CURRENT_LIST_DIR}/syncdatabase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syncdbfixture.h LINKS pelto_syncstore Qt5::Sql)
pelto_test(test_syncrecords SOURCES ${CMAKE_CURRENT_LIST_DIR}/syncrecords.cpp
    LINKS pelto_syncstore Qt5::Sql)
