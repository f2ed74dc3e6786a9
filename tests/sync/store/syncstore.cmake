# The sync database against the sqlite3 command line, and its records, keys and dotfile form.
pelto_test(test_syncdatabase SOURCES ${CMAKE_CURRENT_LIST_DIR}/syncdatabase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syncdbfixture.h LINKS pelto_syncstore Qt5::Sql)
pelto_test(test_syncrecords SOURCES ${CMAKE_CURRENT_LIST_DIR}/syncrecords.cpp
    LINKS pelto_syncstore Qt5::Sql)
# The sync folder on disk: file functions over the fake platform, black and ignore lists.
pelto_test(test_syncfolderfs SOURCES ${CMAKE_CURRENT_LIST_DIR}/syncfolderfs.cpp LINKS pelto_syncstore)
target_include_directories(test_syncfolderfs PRIVATE ${PROJECT_SOURCE_DIR}/tests/app)
# The folder cache and the path-case repairs over a real sync folder and its rows.
pelto_test(test_foldercache SOURCES ${CMAKE_CURRENT_LIST_DIR}/foldercache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syncdbfixture.h LINKS pelto_syncstore Qt5::Sql)
