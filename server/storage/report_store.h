// The publishing wait-list, reports of cartridges and take-downs.
// One role of the store: stores.h says what every role promises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/records.h"

namespace qb {

class ReportStore {
 public:
  virtual ~ReportStore() = default;

  // Puts the cartridge on the wait-list for each target; a repeat updates the entry.
  virtual void join_waitlist(const std::vector<WaitlistEntry>& entries) = 0;
  virtual std::vector<WaitlistEntry> waitlist_of(const std::string& person_id) = 0;
  // Stores a report; a reporter's open report of the same cartridge is updated instead (its id
  // stays). Answers the stored report.
  virtual Report add_report(const Report& report) = 0;
  // The open reports, oldest first.
  virtual std::vector<Report> open_reports() = 0;
  // The reports the person sent, oldest first.
  virtual std::vector<Report> reports_by(const std::string& person_id) = 0;
  // Takes the cartridge down with the reason, and every copy made from it (copies of copies
  // included, also once a copy between them was deleted); its open reports are closed. False
  // when there is no such cartridge.
  virtual bool take_down(const std::string& cartridge_id, const std::string& reason,
                         int64_t now_ms) = 0;
  // Lifts the take-down of the cartridge and of its copies. False when there is no such cartridge.
  virtual bool restore(const std::string& cartridge_id) = 0;
};

}  // namespace qb
