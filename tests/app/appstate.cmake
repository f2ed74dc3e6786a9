# The application state and its account record. The keep-awake requests go to a fake; the
# record reads users through the service client's records.
pelto_test(test_applicationstate SOURCES applicationstate.cpp LINKS pelto_client pelto_app
    ENV "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
        "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
