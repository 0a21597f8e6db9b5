/*
 * Builds the totals row and the overflow fault's cause.
 */
#include "report/report_rows.h"

namespace zuduvora {

// The digit is a view into a literal: 7 gives "7".
platform::Status OverflowOf(int n) {
  return platform::Status().About(
      "MSN-Nummer ", std::string_view("0123456789").substr(n % 10, 1));
}

TextLine TotalsRow(int32_t total) {
  TextLine row("Gesamtkosten betragen:,");
  AppendText(row, WriteNumber(total));
  AppendText(row, ",Geb\x81hrenimpulse,,,,,,,,,,,,,,");
  return row;
}

}  // namespace zuduvora
