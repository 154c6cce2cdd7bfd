# The benchmark starts its own pure-ftpd through the test fixture.
list(APPEND srcs ${CMAKE_SOURCE_DIR}/testenv/support/PureFtpdServer.cpp
     ${CMAKE_SOURCE_DIR}/testenv/support/LoopbackPort.cpp ${CMAKE_SOURCE_DIR}/testenv/support/ChildProcess.cpp)
