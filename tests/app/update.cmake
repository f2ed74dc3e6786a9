# Self-update and the reset script: the manifest and version rules, the updater against the
# local service's update folder with a fake launcher, the reset script run for real on a
# private home, and the detached start of scripts.
pelto_test(test_updatestate SOURCES updatestate.cpp LINKS pelto_app)
pelto_test(test_scriptlauncher SOURCES scriptlauncher.cpp LINKS pelto_app)
pelto_test(test_resetscript SOURCES resetscript.cpp LINKS pelto_app)
pelto_localservice_test(test_selfupdate SOURCES selfupdate.cpp LINKS pelto_app Qt5::Network)
# The development key that update manifests are signed with.
target_compile_definitions(test_selfupdate PRIVATE PELTO_UPDATE_SIGNING_KEY="${PELTO_UPDATE_SIGNING_KEY_FILE}")
