/*
 * Keeps pending commands and owns each pointer. items_ holds them in the order added, bySn_ groups
 * them by SN for lookup, and relayed_ counts those flagged relayed. Add updates all three. Remove,
 * Expire and Clear undo all three together and delete the command, so a pointer must not be used
 * once it leaves the list. Find and Match read only the SN buckets and return the earliest match
 * added.
 */
#include "ZRGB28181CommandList.h"

#include <algorithm>

void ZRGB28181CommandList::Add(ZRGB28181Command* command) {
  if (!command) return;
  items_.push_back(command);
  // Several commands may share an SN; the bucket keeps them in the order added, which Find and
  // Match rely on.
  bySn_[command->sn].push_back(command);
  if (command->relayed) ++relayed_;
}

ZRGB28181Command* ZRGB28181CommandList::Find(int sn) const {
  auto it = bySn_.find(sn);
  if (it == bySn_.end() || it->second.empty()) return nullptr;
  return it->second.front();
}

ZRGB28181Command* ZRGB28181CommandList::Match(int sn, const std::string& cmdType,
                                              const std::string& agentId) const {
  auto it = bySn_.find(sn);
  if (it == bySn_.end()) return nullptr;
  for (ZRGB28181Command* c : it->second) {
    // An empty cmdType or agentId on the stored command matches any value, so a command saved
    // without them answers every reply carrying its SN.
    if ((c->cmdType.empty() || c->cmdType == cmdType) &&
        (c->agentId.empty() || c->agentId == agentId)) {
      return c;
    }
  }
  return nullptr;
}

void ZRGB28181CommandList::Remove(ZRGB28181Command* command) {
  // A pointer that is not in the list is left alone and not deleted.
  auto it = std::find(items_.begin(), items_.end(), command);
  if (it == items_.end()) return;
  items_.erase(it);
  auto bucket = bySn_.find(command->sn);
  if (bucket != bySn_.end()) {
    auto& list = bucket->second;
    list.erase(std::remove(list.begin(), list.end(), command), list.end());
    if (list.empty()) bySn_.erase(bucket);
  }
  if (command->relayed) --relayed_;
  delete command;
}

size_t ZRGB28181CommandList::Expire(int64_t now, int64_t timeoutSeconds) {
  size_t before = items_.size();
  std::vector<ZRGB28181Command*> kept;
  kept.reserve(items_.size());
  for (ZRGB28181Command* c : items_) {
    // Only commands strictly older than the timeout go: one created at 100 with a timeout of 30
    // survives at now 130 and is deleted at 131.
    if (now - c->createdAt > timeoutSeconds) {
      auto bucket = bySn_.find(c->sn);
      if (bucket != bySn_.end()) {
        auto& list = bucket->second;
        list.erase(std::remove(list.begin(), list.end(), c), list.end());
        if (list.empty()) bySn_.erase(bucket);
      }
      if (c->relayed) --relayed_;
      delete c;
    } else {
      kept.push_back(c);
    }
  }
  items_.swap(kept);
  return before - items_.size();
}

void ZRGB28181CommandList::Clear() {
  for (ZRGB28181Command* c : items_) delete c;
  items_.clear();
  bySn_.clear();
  relayed_ = 0;
}
