# The change watcher over the system's change notification on a real tree and over a fake
# source, its thread, and the presence watcher over a fake mount table.
pelto_test(backupscan_watchers SOURCES watchers.cpp ../db/dbfixture.h ../../app/settingsfixture.h
    LINKS pelto_backupscan Qt5::Sql)
# The backup scheduler in both modes on an injected clock, with a fake questioner and a fake
# change source; end to end with the watcher, the scan manager and the upload queue manager.
pelto_test(backupscan_scheduler SOURCES scheduler.cpp fakelocalclock.h scanfixture.h ../db/dbfixture.h
    ../../app/settingsfixture.h LINKS pelto_upload pelto_backupscan Qt5::Sql)
