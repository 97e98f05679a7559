# The dialogs of the real DLL under Wine: its templates read back from the
# resources, and the dialog used by a driver thread on an Xvfb display.
add_executable(dialog_resources_tests dialog_resources_test.cpp)
target_link_libraries(dialog_resources_tests PRIVATE config platform GTest::gtest_main)
add_dependencies(dialog_resources_tests dsp_quillox)
quillox_add_gtest(dialog_resources_tests)

add_executable(dialog_driver_tests dialog_driver_test.cpp)
target_include_directories(dialog_driver_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(dialog_driver_tests PRIVATE platform GTest::gtest_main comctl32 gdi32 user32)
add_dependencies(dialog_driver_tests dsp_quillox)
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 wine_runner)
add_test(NAME dialog_driver_tests
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/dialog_under_xvfb.sh ${wine_runner} ${CMAKE_BINARY_DIR}/wineprefix-dialog
                 $<TARGET_FILE:dialog_driver_tests>)
set_tests_properties(dialog_driver_tests PROPERTIES TIMEOUT 600)
