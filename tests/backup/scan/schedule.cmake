# The backup schedule and its file schedule.xml; Python's ElementTree and xmllint read the
# files our writer makes, and Python makes files for our reader.
pelto_test(test_scheduleitem SOURCES ${CMAKE_CURRENT_LIST_DIR}/scheduleitem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fakelocalclock.h LINKS pelto_backupscan)

find_program(PELTO_XMLLINT xmllint)
if(NOT PELTO_XMLLINT)
    message(WARNING "xmllint (Debian package libxml2-utils) not found: test_schedulexml will fail")
    set(PELTO_XMLLINT "xmllint")
endif()
pelto_test(test_schedulexml SOURCES ${CMAKE_CURRENT_LIST_DIR}/schedulexml.cpp LINKS pelto_backupscan)
target_compile_definitions(test_schedulexml PRIVATE
    PELTO_PYTHON3="/usr/bin/python3"
    PELTO_XMLLINT="${PELTO_XMLLINT}"
    SCHEDULE_PEER="${CMAKE_CURRENT_LIST_DIR}/schedulepeer.py")
