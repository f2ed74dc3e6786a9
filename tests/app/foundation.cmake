# Foundation of the application core: stored-secret cipher, white-label profile, settings
# store and keys, system utilities and their platform layer.

pelto_test(test_rsacipher SOURCES ${CMAKE_CURRENT_LIST_DIR}/rsacipher.cpp LINKS pelto_app)
target_compile_definitions(test_rsacipher PRIVATE
    PELTO_SECRET_PRIVATE_KEY_FILE="${PELTO_SECRET_PRIVATE_KEY_FILE}"
    PELTO_SECRET_PUBLIC_KEY_FILE="${PELTO_SECRET_PUBLIC_KEY_FILE}"
    PELTO_SECRET_PASSPHRASE_PATH="${PELTO_SECRET_PASSPHRASE_PATH}"
    PELTO_OPENSSL_PROGRAM="${OPENSSL_PROGRAM}")

pelto_test(test_whitelabel SOURCES ${CMAKE_CURRENT_LIST_DIR}/whitelabelprofile.cpp LINKS pelto_app)

pelto_test(test_settingskeys SOURCES ${CMAKE_CURRENT_LIST_DIR}/settingskeys.cpp LINKS pelto_app)

pelto_test(test_settingsstore SOURCES ${CMAKE_CURRENT_LIST_DIR}/settingsstore.cpp LINKS pelto_app)
target_compile_definitions(test_settingsstore PRIVATE
    PELTO_SECRET_PRIVATE_KEY_FILE="${PELTO_SECRET_PRIVATE_KEY_FILE}"
    PELTO_SECRET_PASSPHRASE_PATH="${PELTO_SECRET_PASSPHRASE_PATH}"
    PELTO_OPENSSL_PROGRAM="${OPENSSL_PROGRAM}")

pelto_test(test_systemutils SOURCES ${CMAKE_CURRENT_LIST_DIR}/systemutils.cpp LINKS pelto_app)

pelto_test(test_platformsysinfo SOURCES ${CMAKE_CURRENT_LIST_DIR}/platformsysinfo.cpp LINKS pelto_app)
