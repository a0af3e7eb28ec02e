/*
 * Scans a small table for the kind's slot under one mutex, then either counts the line as held
 * back or restarts the slot's second and hands out the count.
 */
#include "platform/server/process/log_limit.h"

namespace kelp_webd {

namespace {

constexpr std::chrono::seconds kInterval{1};

}  // namespace

bool LogLimit::Admit(const void* kind, std::chrono::steady_clock::time_point now,
                     unsigned& suppressed) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept when other kinds fill the table; the newcomer then takes this slot over.
  Slot* slot = &slots_[kSlots - 1];
  for (Slot& candidate : slots_) {
    if (candidate.kind == kind || candidate.kind == nullptr) {
      slot = &candidate;
      break;
    }
  }
  if (slot->kind == kind && now - slot->last < kInterval) {
    ++slot->suppressed;
    return false;
  }
  // A count left by another kind in a shared slot is dropped, not reported as this one's.
  suppressed = slot->kind == kind ? slot->suppressed : 0;
  slot->kind = kind;
  slot->last = now;
  slot->suppressed = 0;
  return true;
}

}  // namespace kelp_webd
