# The upload-error window and the exclusion dialog with one real controller start behind them.
pelto_test(test_controllerwindows SOURCES controllerwindows.cpp LINKS pelto_controller
    ENV "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-system-bus"
        "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/testtmp/no-session-bus")
