# The shipped sample file and the program that makes it. The test fails when
# examples/sample.psd and make_sample no longer agree byte for byte; run
# make_sample examples/sample.psd to write the file again.
add_executable(make_sample ${PROJECT_SOURCE_DIR}/examples/make_sample.cpp)
target_include_directories(make_sample PRIVATE ${PROJECT_SOURCE_DIR})
add_test(NAME sample_psd_matches_make_sample
         COMMAND make_sample --check ${PROJECT_SOURCE_DIR}/examples/sample.psd)

# The file that shows the renderer: masks, clipping, a group.
add_executable(make_layers ${PROJECT_SOURCE_DIR}/examples/make_layers.cpp)
target_include_directories(make_layers PRIVATE ${PROJECT_SOURCE_DIR})
add_test(NAME layers_psd_matches_make_layers
         COMMAND make_layers --check ${PROJECT_SOURCE_DIR}/examples/layers.psd)
