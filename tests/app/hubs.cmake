# State hub, sleep manager, power and tray-host events. The machine's own buses are pointed
# at nothing, so the process-wide objects behave as on a machine without a bus; the tests
# that need a bus start a private one.
set(PELTO_HUBS_NO_BUS
    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
    "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
pelto_test(test_statemanager SOURCES statemanager.cpp LINKS pelto_app ENV ${PELTO_HUBS_NO_BUS})
pelto_test(test_sleepmanager SOURCES sleepmanager.cpp LINKS pelto_app ENV ${PELTO_HUBS_NO_BUS})
pelto_test(test_powerevents SOURCES powerevents.cpp LINKS pelto_app ENV ${PELTO_HUBS_NO_BUS})
