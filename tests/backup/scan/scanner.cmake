# The folder scanner against the real file system and backup database, with the upload queue
# manager's stand-in; the scan manager's jobs, gates, aborts and stops.
pelto_test(backupscan_scanner SOURCES scanner.cpp scanfixture.h ../db/dbfixture.h ../../app/settingsfixture.h
    LINKS pelto_upload pelto_backupscan Qt5::Sql)
pelto_test(backupscan_scanmanager SOURCES scanmanager.cpp scanfixture.h ../db/dbfixture.h ../../app/settingsfixture.h
    LINKS pelto_backupscan Qt5::Sql)
