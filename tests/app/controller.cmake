# The application controller: initialisation, run-time reactions, windows, and the engine
# components with their stop protocol. Message boxes go to a fake.
set(CONTROLLER_TEST_ENV
    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
    "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
pelto_test(test_controller SOURCES controller.cpp LINKS pelto_controller ENV ${CONTROLLER_TEST_ENV})
pelto_test(test_controllercomponents SOURCES controllercomponents.cpp LINKS pelto_controller ENV ${CONTROLLER_TEST_ENV})
