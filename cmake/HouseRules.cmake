# Run as a test: cmake -DSOURCE_DIR=<top> -P HouseRules.cmake
# Each folder includes only from the folders below it. app/ is the top of the program, so nothing else
# includes from it; platform/ stands in for the system and is the bottom, so it includes from no folder of
# the program. A break prints every offending line and fails.

set(rules
    # folder   forbidden include prefixes
    "platform:app/ foundation/ engine/ document/ window/ queue/ protocols/ addressbook/ localtools/"
    "foundation:app/"
    "engine:app/"
    "document:app/"
    "window:app/"
    "queue:app/"
    "protocols:app/"
    "addressbook:app/"
    "localtools:app/"
    "testenv:app/")

set(broken 0)
foreach(rule ${rules})
    string(REPLACE ":" ";" parts "${rule}")
    list(GET parts 0 folder)
    list(GET parts 1 forbidden)
    string(REPLACE " " ";" forbidden "${forbidden}")
    file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
    foreach(f ${files})
        file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
        foreach(line ${lines})
            foreach(prefix ${forbidden})
                if(line MATCHES "#[ \t]*include[ \t]+\"${prefix}")
                    file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
                    message("${rel}: ${line}")
                    set(broken 1)
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()
if(broken)
    message(FATAL_ERROR "includes that reach up the house")
endif()
