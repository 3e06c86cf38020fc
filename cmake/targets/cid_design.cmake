# Caller-ID coefficient design: the design library, the program that prints
# src/dsp/cid_coefficients.cpp, and the test that the committed tables are
# what the design produces.
add_library(tessic_cid_design STATIC ${PROJECT_SOURCE_DIR}/tools/cid_design/design.cpp)
target_include_directories(tessic_cid_design PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(tessic_cid_design PRIVATE tessic_flags)

add_executable(cid_design ${PROJECT_SOURCE_DIR}/tools/cid_design/main.cpp)
target_link_libraries(cid_design PRIVATE tessic_cid_design tessic_flags)

if(TARGET test_cid_coefficients)
  target_link_libraries(test_cid_coefficients PRIVATE tessic_cid_design)
endif()
