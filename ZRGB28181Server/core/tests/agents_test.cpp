// FindUserAgent: the agent whose own ID matches, otherwise the first agent
// in list order whose catalog item or status item matches, through the
// index kept beside the list.
#include <gtest/gtest.h>

#include <random>

#include "ZRGB28181Base.h"

namespace {

ZRGB28181Catalog* Item(const std::string& id) {
  auto* c = new ZRGB28181Catalog;
  c->DeviceID = id;
  return c;
}

// A core that is never started: only its agent list is used.
class AgentList : public ZRGB28181Base {
 public:
  ZRGB28181UserAgent* Add(const std::string& id, std::vector<std::string> catalog = {},
                          std::vector<std::string> status = {}) {
    auto* a = new ZRGB28181UserAgent;
    a->id = id;
    for (auto& c : catalog) a->catalog.push_back(Item(c));
    for (auto& s : status) a->status.items.push_back(new ZRGB28181DeviceStatus::Item{s, "ON"});
    AddUserAgent(a);
    return a;
  }
  void Remove(ZRGB28181UserAgent* a) { RemoveUserAgent(a); }
  // The rule itself, as passes over the list.
  ZRGB28181UserAgent* Scan(const std::string& id) {
    for (ZRGB28181UserAgent* a : UserAgents()) {
      if (a->id == id) return a;
    }
    for (ZRGB28181UserAgent* a : UserAgents()) {
      for (auto* c : a->catalog) {
        if (c->DeviceID == id) return a;
      }
      for (auto* i : a->status.items) {
        if (i->DeviceID == id) return a;
      }
    }
    return nullptr;
  }
};

}  // namespace

TEST(FindUserAgent, OwnIdFirstThenItemsInListOrder) {
  AgentList list;
  ZRGB28181UserAgent* a = list.Add("A", {"C1", "C2"});
  ZRGB28181UserAgent* b = list.Add("C1");
  ZRGB28181UserAgent* c = list.Add("X", {}, {"S1", "C2"});
  EXPECT_EQ(list.FindUserAgent("A"), a);
  // b's own ID comes before a's catalog: a camera that registered itself is
  // found as itself, not as a recorder's channel.
  EXPECT_EQ(list.FindUserAgent("C1"), b);
  EXPECT_EQ(list.FindOwnAgent("C1"), b);
  EXPECT_EQ(list.FindOwnAgent("C2"), nullptr);
  EXPECT_EQ(list.FindUserAgent("S1"), c);
  EXPECT_EQ(list.FindUserAgent("C2"), a);
  EXPECT_EQ(list.FindUserAgent("none"), nullptr);
  EXPECT_EQ(list.FindUserAgent(""), nullptr);
  EXPECT_EQ(list.FindUserAgent("a"), nullptr);  // case-sensitive

  list.Remove(a);
  EXPECT_EQ(list.FindUserAgent("C1"), b);
  EXPECT_EQ(list.FindUserAgent("C2"), c);

  // A catalog replaced in place is found once the agent is reindexed.
  b->ClearCatalog();
  b->catalog.push_back(Item("NEW"));
  list.ReindexUserAgent(b);
  EXPECT_EQ(list.FindUserAgent("NEW"), b);
  c->status.ClearItems();
  list.ReindexUserAgent(c);
  EXPECT_EQ(list.FindUserAgent("S1"), nullptr);
}

TEST(FindUserAgent, IndexAgreesWithAPassOverTheList) {
  AgentList list;
  std::mt19937 rng(11);
  auto id = [&rng] { return "D" + std::to_string(rng() % 40); };
  for (int step = 0; step < 2000; ++step) {
    int what = static_cast<int>(rng() % 4);
    if (what == 0 || list.UserAgents().empty()) {
      list.Add(id(), {id(), id()}, {id()});
    } else if (what == 1) {
      list.Remove(list.UserAgents()[rng() % list.UserAgents().size()]);
    } else if (what == 2) {
      ZRGB28181UserAgent* a = list.UserAgents()[rng() % list.UserAgents().size()];
      a->ClearCatalog();
      a->catalog.push_back(Item(id()));
      list.ReindexUserAgent(a);
    }
    std::string probe = id();
    ASSERT_EQ(list.FindUserAgent(probe), list.Scan(probe)) << "step " << step << " " << probe;
  }
}
