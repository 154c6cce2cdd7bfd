# Shared build rules: warnings, sanitizers, and the one-library-per-folder / one-test-program-per-folder shape.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# The Avahi and libcanberra packages define _REENTRANT for their users, and precompiled headers are only used
# where the headers saw the same macros: defined everywhere, the libraries and the test programs share one set
# each. With glibc it changes nothing else.
add_compile_definitions(_REENTRANT)
# The source folder is compiled only into the few files that look up resources beside the sources: on every
# command line it would make each checkout's objects differ and defeat a shared compiler cache.
function(kestrow_source_dir_define)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_DEFINITIONS "KESTROW_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\"")
endfunction()

if(KESTROW_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(KESTROW_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT KESTROW_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KESTROW_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Test code is compiled far more often than it runs: -Og keeps the flow analysis behind the warnings and the
# line tables, at about a third of the compile time of -O2 and three fifths of -O1. The product's code under
# the tests keeps the build's own optimisation.
set(KESTROW_TEST_OPTIMIZE -Og)

# The test programs are compiled a few files to a unit: most of a test file's time goes to the headers and
# templates it shares with its neighbours. A test file that cannot share a unit (its file-local names clash
# with a neighbour's, or it depends on macros set before its includes) is listed in its folder's
# CMakeLists.txt with kestrow_test_apart(<file>...). -DKESTROW_TEST_UNITY=OFF compiles every file on its own,
# which is also how to check that a file still builds alone.
option(KESTROW_TEST_UNITY "Compile the test programs a few files to a unit" ON)
set(KESTROW_TEST_UNITY_BATCH 8)
function(kestrow_test_apart)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# kestrow_test_program(<target> [UI]): a test program or test support library, compiled as test code with the
# shared precompiled headers; UI: those with Qt Widgets, for a program that links them.
function(kestrow_test_program target)
    cmake_parse_arguments(KTP "UI" "" "" ${ARGN})
    target_compile_options(${target} PRIVATE ${KESTROW_TEST_OPTIMIZE})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${KESTROW_TEST_UNITY}
                                               UNITY_BUILD_BATCH_SIZE ${KESTROW_TEST_UNITY_BATCH})
    if(KESTROW_TEST_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # A file included into a unit counts as a header, where a fixture deriving from a type of the file's
        # anonymous namespace is warned about; compiled alone the same file is not.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    if(KTP_UI)
        target_precompile_headers(${target} REUSE_FROM kestrow_test_pch_ui)
    else()
        target_precompile_headers(${target} REUSE_FROM kestrow_test_pch)
    endif()
endfunction()

# kestrow_shared_headers(<target>): a library on Qt compiled with the libraries' shared precompiled headers.
function(kestrow_shared_headers target)
    if(TARGET kestrow_pch)
        target_precompile_headers(${target} REUSE_FROM kestrow_pch)
    endif()
endfunction()

# kestrow_library(<target> [EXCLUDE <subdir>...] [SKIP <file>...] LIBS <deps>...)
# A static library of every .cpp below the current folder, except tests/, the excluded sub-folders and the
# skipped files (full paths).
function(kestrow_library target)
    cmake_parse_arguments(KL "" "" "EXCLUDE;LIBS;DIRS;SKIP" ${ARGN})
    if(KL_DIRS)
        set(globs)
        foreach(d ${KL_DIRS})
            list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
        endforeach()
        file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${globs})
    else()
        file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    list(FILTER srcs EXCLUDE REGEX "/tests/")
    foreach(ex ${KL_EXCLUDE})
        list(FILTER srcs EXCLUDE REGEX "${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
    endforeach()
    if(KL_SKIP)
        list(REMOVE_ITEM srcs ${KL_SKIP})
    endif()
    if(srcs)
        add_library(${target} STATIC ${srcs})
        target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${KL_LIBS})
        if(KL_LIBS MATCHES "Qt6::")
            kestrow_shared_headers(${target})
        endif()
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${KL_LIBS})
    endif()
endfunction()

# kestrow_tests(<prefix> [SERVER_LOCK <resource>] LIBS <deps>...)
# Test programs of the current folder's tests/: *UiTest.cpp -> <prefix>_ui_tests (label ui, QApplication, offscreen),
# *ServerTest.cpp -> <prefix>_server_tests (label server), every other *Test.cpp -> <prefix>_tests (label unit).
# SERVER_LOCK gives the server program's tests a CTest RESOURCE_LOCK, for a server one machine runs only once.
function(kestrow_tests prefix)
    if(NOT KESTROW_TESTS)
        return()
    endif()
    cmake_parse_arguments(KT "" "SERVER_LOCK" "LIBS" ${ARGN})
    file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*Test.cpp)
    file(GLOB_RECURSE extra CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    list(FILTER extra EXCLUDE REGEX "Test\\.cpp$")
    set(ui ${all})
    list(FILTER ui INCLUDE REGEX "UiTest\\.cpp$")
    set(server ${all})
    list(FILTER server INCLUDE REGEX "ServerTest\\.cpp$")
    set(unit ${all})
    list(FILTER unit EXCLUDE REGEX "(Ui|Server)Test\\.cpp$")
    foreach(kind unit server ui)
        if(NOT ${kind})
            continue()
        endif()
        set(lock)
        if(kind STREQUAL "server" AND KT_SERVER_LOCK)
            set(lock RESOURCE_LOCK ${KT_SERVER_LOCK})
        endif()
        if(kind STREQUAL "unit")
            set(exe ${prefix}_tests)
        else()
            set(exe ${prefix}_${kind}_tests)
        endif()
        add_executable(${exe} ${${kind}} ${extra})
        if(kind STREQUAL "ui")
            target_link_libraries(${exe} PRIVATE kestrow_testmain_ui)
        else()
            target_link_libraries(${exe} PRIVATE kestrow_testmain)
        endif()
        target_link_libraries(${exe} PRIVATE ${KT_LIBS} GTest::gtest GTest::gmock)
        if(kind STREQUAL "ui")
            kestrow_test_program(${exe} UI)
        else()
            kestrow_test_program(${exe})
        endif()
        gtest_discover_tests(${exe}
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS ${kind} ${lock} TIMEOUT 120)
        kestrow_test_environment(${exe})
    endforeach()
endfunction()

# kestrow_test_environment(<program>)
# The environment of a discovered test program's tests. gtest_discover_tests splits a list value into its
# items: the items after the first, and every property after them, would be read as wrongly named properties
# and never reach the tests. The list is set once the tests are known instead.
function(kestrow_test_environment exe)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_environment.cmake)
    file(WRITE ${file}
         "if(${exe}_TESTS)\n"
         "    set_tests_properties(\${${exe}_TESTS} PROPERTIES\n"
         "        ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;KESTROW_BUILD_DIR=${CMAKE_BINARY_DIR}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
