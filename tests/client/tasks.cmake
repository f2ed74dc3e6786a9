# Service tasks against the local service: account and device tasks, the server-assigned
# client tasks with the checksum re-upload, the start-up tasks and backup-folder deletion.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_accounttasks SOURCES accounttasks.cpp clientenv.h appstatefixture.h servicenetwork.h
        LINKS pelto_client Qt5::Network TIMEOUT 180)
endif()
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_clienttasks SOURCES clienttasks.cpp clientenv.h servicenetwork.h
        LINKS pelto_client Qt5::Network TIMEOUT 180)
endif()
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_startuptasks SOURCES startuptasks.cpp clientenv.h appstatefixture.h servicenetwork.h
        LINKS pelto_client Qt5::Network TIMEOUT 180)
endif()
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_deletemountpoint SOURCES deletemountpoint.cpp clientenv.h servicenetwork.h
        LINKS pelto_client Qt5::Network TIMEOUT 180)
endif()
