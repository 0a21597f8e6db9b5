// At most ten MSNs, and so ten reports, "logfile.0" to "logfile.9".

#ifndef ZUDUVORA_TEXT_MSN_INDEX_H_
#define ZUDUVORA_TEXT_MSN_INDEX_H_

namespace zuduvora {

inline constexpr int kMsnIndexCount = 10;

}  // namespace zuduvora

#endif  // ZUDUVORA_TEXT_MSN_INDEX_H_
