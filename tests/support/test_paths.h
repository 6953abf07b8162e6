// Folders of the build and of the source tree that the tests read.
//
// The folders are compiled into one source, test_paths.cpp, and nowhere
// else: a test's object then does not depend on where the tree was checked
// out, so two checkouts share their compiled tests through the compiler cache.
// The macros keep the spelling the tests use; each yields a C string.
#pragma once

namespace testing_support {
const char* bin_dir();          // the build's bin/ folder
const char* test_data_dir();    // tests/data of the source tree
const char* grammar_dir();      // the statement grammar's folder
const char* test_module_dir();  // the test-only sibling modules
}  // namespace testing_support

#define TAVRO_BIN_DIR (::testing_support::bin_dir())
#define TAVRO_TEST_DATA_DIR (::testing_support::test_data_dir())
#define TAVRO_GRAMMAR_DIR (::testing_support::grammar_dir())
#define TAVRO_TEST_MODULE_DIR (::testing_support::test_module_dir())
