#include "presence/presence.h"

#include <algorithm>
#include <limits>

namespace kestrin::presence {

Engine::Engine(Options options) : options_(options) {
  options_.minReads = std::max(1, options_.minReads);
  options_.maxTags = std::max<size_t>(1, options_.maxTags);
  options_.absentAfterMs = std::max<int64_t>(1, options_.absentAfterMs);
}

int64_t Engine::absenceFor(const Entry& e) const {
  const double pace = paceMean_ * static_cast<double>(std::max<size_t>(present_, 1));
  const double revisit = std::max(static_cast<double>(e.gapMean), pace);
  const double absence = std::min(revisit * kRevisitFactor, static_cast<double>(std::numeric_limits<int32_t>::max()));
  return std::max(options_.absentAfterMs, static_cast<int64_t>(absence));
}

bool Engine::due(Entry& e, int64_t at) const {
  if (at < dueOf(e)) return false;
  if (!e.present) return true;
  // Decided again with what is known now: a tag read when few others were
  // known gets the revisit of the field as it is when its leave comes due.
  e.absence = std::max(e.absence, absenceFor(e));
  return at >= dueOf(e);
}

Event Engine::leave(const std::string& tag, const Entry& e, int64_t now) const {
  return {Event::Kind::Leave, now, {tag, e.arrived, e.first, e.last, e.reads, e.gapMean}};
}

void Engine::makeRoom() {
  auto oldest = tags_.begin();
  for (auto it = tags_.begin(); it != tags_.end(); ++it)
    if (it->second.seen < oldest->second.seen) oldest = it;
  if (oldest->second.present) --present_;
  tags_.erase(oldest);
  ++dropped_;
}

void Engine::read(std::string_view tag, int64_t now, std::vector<Event>* events) {
  if (lost_) streamBack(now);
  const int64_t at = streamTime(now);
  if (lastRead_ >= 0) {
    const int64_t gap = at - lastRead_;
    if (gap >= 0 && gap <= options_.absentAfterMs) {
      paceSamples_ = std::min(paceSamples_ + 1, kGapWeight);
      paceMean_ += (static_cast<double>(gap) - paceMean_) / paceSamples_;
    }
  }
  lastRead_ = at;

  auto it = tags_.find(std::string(tag));
  if (it != tags_.end() && due(it->second, at)) {
    // Overdue: gone since, and back now (or reads towards minReads that came too slowly).
    if (it->second.present) {
      events->push_back(leave(it->first, it->second, now));
      --present_;
    }
    it->second = Entry{};
    it->second.first = now;
  } else if (it == tags_.end()) {
    if (tags_.size() >= options_.maxTags) makeRoom();
    it = tags_.emplace(std::string(tag), Entry{}).first;
    it->second.first = now;
  }
  Entry& e = it->second;
  if (e.present && e.reads > 0) {
    // The mean of the gaps so far, then a running mean: a first gap made
    // long by a lost read does not set the tag's pace for long.
    const int64_t gap = std::min<int64_t>(at - e.seen, std::numeric_limits<int32_t>::max());
    const int64_t samples = static_cast<int64_t>(std::min<uint64_t>(e.reads, kGapWeight));
    e.gapMean = static_cast<int32_t>(e.gapMean + (gap - e.gapMean) / samples);
  } else if (!e.present && e.reads > 0 && now - e.first > options_.absentAfterMs) {
    // The reads towards minReads must fall within absentAfterMs of the first.
    e = Entry{};
    e.first = now;
  }
  e.last = now;
  e.seen = at;
  ++e.reads;
  if (!e.present && e.reads >= static_cast<uint64_t>(options_.minReads)) {
    e.present = true;
    e.arrived = now;
    ++present_;
    events->push_back({Event::Kind::Arrive, now, {it->first, e.arrived, e.first, e.last, e.reads, e.gapMean}});
  }
  e.absence = e.present ? absenceFor(e) : options_.absentAfterMs;
  earliestDue_ = std::min(earliestDue_, dueOf(e));
}

void Engine::advance(int64_t now, std::vector<Event>* events) {
  if (lost_) return;
  const int64_t at = streamTime(now);
  if (at < earliestDue_) return;
  int64_t next = std::numeric_limits<int64_t>::max();
  const size_t firstLeave = events->size();
  for (auto it = tags_.begin(); it != tags_.end();) {
    if (!due(it->second, at)) {
      next = std::min(next, dueOf(it->second));
      ++it;
      continue;
    }
    if (it->second.present) {
      events->push_back(leave(it->first, it->second, now));
      --present_;
    }
    it = tags_.erase(it);
  }
  earliestDue_ = next;
  // In the order the tags were last read, whatever the order they are kept in.
  std::sort(events->begin() + static_cast<std::ptrdiff_t>(firstLeave), events->end(), [](const Event& a, const Event& b) {
    return a.visit.last != b.visit.last ? a.visit.last < b.visit.last : a.visit.tag < b.visit.tag;
  });
}

void Engine::streamLost(int64_t now) {
  if (lost_) return;
  lost_ = true;
  lostAt_ = now;
}

void Engine::streamBack(int64_t now) {
  if (!lost_) return;
  lost_ = false;
  paused_ += std::max<int64_t>(0, now - lostAt_);
  lastRead_ = -1;  // the gap across the outage is no pace
}

std::vector<Visit> Engine::present() const {
  std::vector<Visit> out;
  out.reserve(present_);
  for (const auto& [tag, e] : tags_)
    if (e.present) out.push_back({tag, e.arrived, e.first, e.last, e.reads, e.gapMean});
  return out;
}

void Engine::restore(const std::vector<Visit>& visits, int64_t now) {
  const int64_t at = streamTime(now);
  for (const Visit& v : visits) {
    if (tags_.count(v.tag)) continue;
    if (tags_.size() >= options_.maxTags) makeRoom();
    Entry e;
    e.first = v.first;
    e.last = v.last;
    e.arrived = v.arrived;
    e.seen = at;
    e.reads = v.reads;
    e.gapMean = static_cast<int32_t>(std::clamp<int64_t>(v.gapMs, 0, std::numeric_limits<int32_t>::max()));
    e.present = true;
    ++present_;
    e.absence = absenceFor(e);
    earliestDue_ = std::min(earliestDue_, dueOf(e));
    tags_.emplace(v.tag, e);
  }
}

void Engine::forget(std::string_view tag) {
  const auto it = tags_.find(std::string(tag));
  if (it == tags_.end()) return;
  if (it->second.present) --present_;
  tags_.erase(it);
}

int64_t Engine::absenceMs(std::string_view tag) const {
  const auto it = tags_.find(std::string(tag));
  return it != tags_.end() && it->second.present ? it->second.absence : 0;
}

}  // namespace kestrin::presence
