// The index of a folder of report pages: one row per recording (file,
// duration, caller ID found and its number, keys, status, number of calls),
// sortable by any column, each row linking to its page.
#pragma once

#include "host/report/call_view.h"

#include <string>
#include <vector>

namespace tessic::report {

struct index_entry {
  std::vector<json> records;  // the file's JSON records, summary last
  std::string href;           // its page's file name, in the index's folder; empty when none was written
};

// One recording's row, read from its records: what the index shows of it,
// so that a folder's index need not keep every recording's records.
struct index_row {
  std::string file;
  bool analysed = false;
  double duration = 0.0;  // seconds
  std::string found;      // caller ID: "yes", "no", "failed"
  std::string number;     // the first good caller ID's number, or its absence in parentheses
  std::string keys;
  std::string status;
  std::size_t calls = 0;
  std::string href;  // as index_entry's
};
index_row index_row_of(const index_entry& entry);

std::string index_page(const std::vector<index_row>& rows, const std::string& generator);
std::string index_page(const std::vector<index_entry>& entries, const std::string& generator);

}  // namespace tessic::report
