# The controller's database start-up with the one-time clean-up of the stored exclusions.
pelto_test(test_exclusionupgrade SOURCES exclusionupgrade.cpp ../backup/db/dbfixture.h LINKS pelto_controller
    ENV "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
        "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
