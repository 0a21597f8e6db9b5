// What a piece of code in the test process writes to standard output.

#ifndef ZUDUVORA_TESTS_CAPTURE_STDOUT_H_
#define ZUDUVORA_TESTS_CAPTURE_STDOUT_H_

#include <functional>
#include <string>

namespace zuduvora::test {

// What `body` wrote to standard output.
std::string CaptureStdout(const std::function<void()>& body);

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_CAPTURE_STDOUT_H_
