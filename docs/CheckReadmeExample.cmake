# Fails when the C++ example in README.md differs from docs/example_read.cpp, which the build
# compiles: the README's example must compile as shown.
file(READ "${SOURCE_DIR}/README.md" readme)
file(READ "${SOURCE_DIR}/docs/example_read.cpp" example)
string(FIND "${readme}" "```cpp\n${example}```" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md's C++ example differs from docs/example_read.cpp")
endif()
