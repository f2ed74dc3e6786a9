# The live state of backup folders: broker, managed mountpoints and mapper, managed-object base,
# error counter; and the exclusion rules against a real backup database.
pelto_test(backupscan_folderstate SOURCES folderstate.cpp LINKS pelto_backupscan)
pelto_test(backupscan_exclusions SOURCES exclusions.cpp ../db/dbfixture.h ../../app/settingsfixture.h
    LINKS pelto_backupscan Qt5::Sql)
