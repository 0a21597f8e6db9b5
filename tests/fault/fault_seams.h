// The fault library's notices of the tool's waits and its clock (see
// fault_seams.cc).

#ifndef ZUDUVORA_TESTS_FAULT_FAULT_SEAMS_H_
#define ZUDUVORA_TESTS_FAULT_FAULT_SEAMS_H_

namespace zuduvora::fault {

// The system's flock, telling ZUDUVORA_FI_LOCK_WAITS of a lock another holds.
int FlockTelling(int fd, int operation);

}  // namespace zuduvora::fault

#endif  // ZUDUVORA_TESTS_FAULT_FAULT_SEAMS_H_
