#include "support/test_paths.h"

namespace testing_support {
const char* bin_dir() { return TAVRO_BUILD_BIN_DIR; }
const char* test_data_dir() { return TAVRO_SOURCE_TEST_DATA_DIR; }
const char* grammar_dir() { return TAVRO_SOURCE_GRAMMAR_DIR; }
const char* test_module_dir() { return TAVRO_BUILD_TEST_MODULE_DIR; }
}  // namespace testing_support
