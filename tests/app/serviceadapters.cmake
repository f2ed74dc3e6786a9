# The controller's adapters under the service client's tasks: a real backup database, the
# engine components and the local service for the backup-folder deletion.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_serviceadapters SOURCES serviceadapters.cpp ../backup/db/dbfixture.h
        ../client/servicenetwork.h LINKS pelto_controller Qt5::Network TIMEOUT 180
        ENV "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
            "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
endif()
