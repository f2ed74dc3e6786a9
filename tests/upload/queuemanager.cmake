# The upload queue manager against a real backup database, read back with sqlite3.
pelto_test(test_upload_queuemanager SOURCES queuemanager.cpp ../backup/db/dbfixture.h LINKS pelto_upload Qt5::Sql)
target_compile_definitions(test_upload_queuemanager PRIVATE QT_FORCE_ASSERTS)
