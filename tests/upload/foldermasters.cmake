# The upload queue manager's masters of the backup folders against a real backup database.
pelto_test(upload_foldermasters SOURCES foldermasters.cpp ../backup/db/dbfixture.h LINKS pelto_upload Qt5::Sql)
