# The end of the start-up run: drive and folder checks, sync start, and the wizards.
set(STARTUPEND_TEST_ENV
    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
    "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
pelto_test(test_startupend SOURCES startupend.cpp LINKS pelto_controller ENV ${STARTUPEND_TEST_ENV})
