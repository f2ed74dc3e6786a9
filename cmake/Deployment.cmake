# Deployment values: what the white-label profile leaves to the installation. The defaults
# point at the local service on 127.0.0.1; key material is generated here, never kept in
# the source tree.

set(PELTO_DEPLOY_DIR "${CMAKE_BINARY_DIR}/deploy")
file(MAKE_DIRECTORY "${PELTO_DEPLOY_DIR}")

set(PELTO_API_HOST "127.0.0.1" CACHE STRING "Host of the service's REST interface")
set(PELTO_API_PORT "8443" CACHE STRING "Default port of the service's REST interface")
set(PELTO_SERVER_TASK_HOST "127.0.0.1:8443" CACHE STRING "Fixed host (and port) of the server-assigned client tasks")
set(PELTO_WEB_HOST "127.0.0.1:8443" CACHE STRING "Web host: login tokens, incomplete-file check, web pages")
set(PELTO_HOME_HOST "127.0.0.1:8443" CACHE STRING "Home host of the brand")
set(PELTO_NOTIFY_HOST "127.0.0.1" CACHE STRING "Notification server host")
set(PELTO_NOTIFY_PORT "8444" CACHE STRING "Notification server port")
set(PELTO_UPDATE_URL "https://127.0.0.1:8443/download/versions.xml" CACHE STRING "Address of the update manifest")
set(PELTO_SUPPORT_EMAIL "support@example.invalid" CACHE STRING "Support e-mail address")
set(PELTO_SUPPORT_EMAIL_DK "support-dk@example.invalid" CACHE STRING "Support e-mail address for the Denmark locale")
set(PELTO_PARTNER_API_KEY "" CACHE STRING "Partner API key; empty generates a development key")
set(PELTO_UPDATE_SWITCH_NAME "AutomaticUpdateCheckOn" CACHE STRING "Registry value switching the update check (20 letters)")
set(PELTO_EXTERNAL_SYNC_SWITCH_NAME "AllowSyncFolderOnExternalDrives" CACHE STRING "Registry value allowing the sync folder off internal drives (31 characters)")

set(PELTO_SECRET_PRIVATE_KEY "" CACHE FILEPATH "PEM RSA private key (traditional form, DES-EDE3-CBC) for stored secrets")
set(PELTO_SECRET_PUBLIC_KEY "" CACHE FILEPATH "PEM public key matching PELTO_SECRET_PRIVATE_KEY")
set(PELTO_SECRET_PASSPHRASE_FILE "" CACHE FILEPATH "File holding the Base64 pass phrase of the private key")
set(PELTO_CA_BUNDLE "" CACHE FILEPATH "CA bundle that the client trusts; empty uses the development CA")

find_program(OPENSSL_PROGRAM openssl REQUIRED)

function(_pelto_openssl)
    execute_process(COMMAND ${OPENSSL_PROGRAM} ${ARGN}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "openssl ${ARGN} failed: ${err}")
    endif()
    set(_pelto_openssl_out "${out}" PARENT_SCOPE)
endfunction()

# Development key pair for stored secrets.
if(NOT PELTO_SECRET_PRIVATE_KEY)
    set(_priv "${PELTO_DEPLOY_DIR}/secret-private.key")
    set(_pub "${PELTO_DEPLOY_DIR}/secret-public.key")
    set(_pass "${PELTO_DEPLOY_DIR}/secret-passphrase")
    if(NOT EXISTS "${_priv}" OR NOT EXISTS "${_pub}" OR NOT EXISTS "${_pass}")
        _pelto_openssl(rand -base64 9)
        file(WRITE "${_pass}" "${_pelto_openssl_out}")
        string(REPLACE "\n" "" _phrase_b64 "${_pelto_openssl_out}")
        execute_process(COMMAND sh -c "printf %s '${_phrase_b64}' | base64 -d"
                        OUTPUT_VARIABLE _phrase)
        _pelto_openssl(genrsa -traditional -des3 -passout "pass:${_phrase}" -out "${_priv}" 2048)
        _pelto_openssl(rsa -in "${_priv}" -passin "pass:${_phrase}" -pubout -out "${_pub}")
        file(CHMOD "${_priv}" "${_pass}" PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
    set(PELTO_SECRET_PRIVATE_KEY_FILE "${_priv}")
    set(PELTO_SECRET_PUBLIC_KEY_FILE "${_pub}")
    set(PELTO_SECRET_PASSPHRASE_PATH "${_pass}")
else()
    set(PELTO_SECRET_PRIVATE_KEY_FILE "${PELTO_SECRET_PRIVATE_KEY}")
    set(PELTO_SECRET_PUBLIC_KEY_FILE "${PELTO_SECRET_PUBLIC_KEY}")
    set(PELTO_SECRET_PASSPHRASE_PATH "${PELTO_SECRET_PASSPHRASE_FILE}")
endif()
file(READ "${PELTO_SECRET_PASSPHRASE_PATH}" PELTO_SECRET_PASSPHRASE_B64)
string(STRIP "${PELTO_SECRET_PASSPHRASE_B64}" PELTO_SECRET_PASSPHRASE_B64)

# Development CA and a server certificate for 127.0.0.1 and localhost, used by the
# local service; the client's CA bundle is that CA unless the deployment names another.
set(PELTO_DEV_CA_CERT "${PELTO_DEPLOY_DIR}/dev-ca.pem")
set(PELTO_DEV_CA_KEY "${PELTO_DEPLOY_DIR}/dev-ca.key")
set(PELTO_DEV_SERVER_CERT "${PELTO_DEPLOY_DIR}/dev-server.pem")
set(PELTO_DEV_SERVER_KEY "${PELTO_DEPLOY_DIR}/dev-server.key")
# A second, unrelated CA and server certificate: a server that must be refused.
set(PELTO_ROGUE_SERVER_CERT "${PELTO_DEPLOY_DIR}/rogue-server.pem")
set(PELTO_ROGUE_SERVER_KEY "${PELTO_DEPLOY_DIR}/rogue-server.key")
if(NOT EXISTS "${PELTO_DEV_SERVER_CERT}" OR NOT EXISTS "${PELTO_ROGUE_SERVER_CERT}")
    set(_ext "${PELTO_DEPLOY_DIR}/server.ext")
    file(WRITE "${_ext}" "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
    foreach(kind dev rogue)
        set(_ca "${PELTO_DEPLOY_DIR}/${kind}-ca.pem")
        set(_cakey "${PELTO_DEPLOY_DIR}/${kind}-ca.key")
        set(_crt "${PELTO_DEPLOY_DIR}/${kind}-server.pem")
        set(_key "${PELTO_DEPLOY_DIR}/${kind}-server.key")
        set(_csr "${PELTO_DEPLOY_DIR}/${kind}-server.csr")
        _pelto_openssl(req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Pelto ${kind} development CA"
                       -keyout "${_cakey}" -out "${_ca}")
        _pelto_openssl(req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "${_key}" -out "${_csr}")
        _pelto_openssl(x509 -req -in "${_csr}" -CA "${_ca}" -CAkey "${_cakey}" -CAcreateserial
                       -days 3650 -extfile "${_ext}" -out "${_crt}")
    endforeach()
endif()
if(NOT PELTO_CA_BUNDLE)
    set(PELTO_CA_BUNDLE_FILE "${PELTO_DEV_CA_CERT}")
else()
    set(PELTO_CA_BUNDLE_FILE "${PELTO_CA_BUNDLE}")
endif()

if(NOT PELTO_PARTNER_API_KEY)
    if(NOT EXISTS "${PELTO_DEPLOY_DIR}/partner-api-key")
        _pelto_openssl(rand -hex 16)
        file(WRITE "${PELTO_DEPLOY_DIR}/partner-api-key" "${_pelto_openssl_out}")
    endif()
    file(READ "${PELTO_DEPLOY_DIR}/partner-api-key" PELTO_PARTNER_API_KEY_VALUE)
    string(STRIP "${PELTO_PARTNER_API_KEY_VALUE}" PELTO_PARTNER_API_KEY_VALUE)
else()
    set(PELTO_PARTNER_API_KEY_VALUE "${PELTO_PARTNER_API_KEY}")
endif()

# The key pair and CA bundle as resources of the program (":/sec/...", ":/certs/...").
configure_file("${PROJECT_SOURCE_DIR}/cmake/deployment.qrc.in" "${PELTO_DEPLOY_DIR}/deployment.qrc" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/cmake/deployment.h.in" "${PELTO_DEPLOY_DIR}/include/deployment.h" @ONLY)
