# Service tasks against the local service: account and device tasks, the server-assigned
# client tasks with the checksum re-upload, the start-up tasks and backup-folder deletion.
if(COMMAND pelto_localservice_test)
    foreach(name accounttasks clienttasks startuptasks deletemountpoint)
        pelto_localservice_test(test_${name} SOURCES ${name}.cpp clientenv.h appstatefixture.h servicefixture.h
            servicenetwork.h LINKS pelto_client Qt5::Network TIMEOUT 180)
    endforeach()
endif()
