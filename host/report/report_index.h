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

std::string index_page(const std::vector<index_entry>& entries, const std::string& generator);

}  // namespace tessic::report
