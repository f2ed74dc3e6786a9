# The service addresses of backup folders and files, encoding checked against Python's quote.
pelto_test(backupscan_serviceurls SOURCES serviceurls.cpp ../../app/settingsfixture.h LINKS pelto_backupscan)
