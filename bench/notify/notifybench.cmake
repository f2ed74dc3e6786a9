# What a benchmark of the notification stream needs for bench/notifysupport.h: the python
# that runs the servers and the reference client, the development certificates, and the
# scripts.
function(pelto_notify_bench target)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
    target_compile_definitions(${target} PRIVATE
        PELTO_PYTHON3="/usr/bin/python3"
        PELTO_DEV_CA_CERT="${PELTO_DEV_CA_CERT}"
        PELTO_DEV_SERVER_CERT="${PELTO_DEV_SERVER_CERT}"
        PELTO_DEV_SERVER_KEY="${PELTO_DEV_SERVER_KEY}"
        NOTIFY_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/tools/localservice/notify.py"
        BENCH_PY_CLIENT="${PROJECT_SOURCE_DIR}/bench/notify/wsclient.py")
endfunction()
