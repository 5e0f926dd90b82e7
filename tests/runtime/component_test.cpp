/*
 * Checks the ownership rules of components: the order in which an owner destroys what it owns,
 * removal of a component that goes early, and the loading and designing states. Destructors and
 * Loaded write to one shared log, whose order the tests compare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/component.h"

namespace {

// Shared by the tests in this file, so each clears it before it creates components.
std::vector<std::string> gLog;

class Logged : public runtime::TComponent {
 public:
  Logged(runtime::TComponent* owner, std::string name) : runtime::TComponent(owner) { SetName(std::move(name)); }
  ~Logged() override {
    // Runs before the base destructor, so an owner is logged ahead of the components it owns.
    gLog.push_back(Name());
    if (victim) delete victim;
  }
  void Loaded() override {
    // Logged before the base call, which ends loading; that is why the test expects "(loading)" in
    // the entry.
    gLog.push_back("loaded " + Name() + (IsLoading() ? " (loading)" : ""));
    runtime::TComponent::Loaded();
  }
  runtime::TComponent* victim = nullptr;  // a sibling this one frees when destroyed
};

TEST(Component, OwnerDestroysItsComponentsNewestFirst) {
  gLog.clear();
  auto* owner = new Logged(nullptr, "owner");
  new Logged(owner, "a");
  auto* b = new Logged(owner, "b");
  new Logged(b, "b.child");
  new Logged(owner, "c");
  EXPECT_EQ(owner->ComponentCount(), 3);
  delete owner;
  // b destroys its own child before the owner goes on to a, so "b.child" stands between them.
  EXPECT_EQ(gLog, (std::vector<std::string>{"owner", "c", "b", "b.child", "a"}));
}

TEST(Component, DestructorMayFreeASiblingNotYetDestroyed) {
  gLog.clear();
  auto* owner = new Logged(nullptr, "owner");
  auto* a = new Logged(owner, "a");
  new Logged(owner, "b");
  auto* c = new Logged(owner, "c");
  c->victim = a;  // c goes first and takes a with it
  delete owner;
  // a appears once: having gone with c, it must not be destroyed again when the owner reaches its
  // place.
  EXPECT_EQ(gLog, (std::vector<std::string>{"owner", "c", "a", "b"}));
}

TEST(Component, DestroyingAComponentRemovesItFromItsOwner) {
  gLog.clear();
  Logged owner(nullptr, "owner");
  auto* a = new Logged(&owner, "a");
  new Logged(&owner, "b");
  delete a;
  ASSERT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components()[0]->Name(), "b");
  EXPECT_EQ(owner.FindComponent("b"), owner.Components()[0]);
  EXPECT_EQ(owner.FindComponent("a"), nullptr);
}

TEST(Component, LoadedEndsLoadingAndDesigningReachesOwnedComponents) {
  gLog.clear();
  Logged owner(nullptr, "owner");
  auto* a = new Logged(&owner, "a");
  a->BeginLoading();
  EXPECT_TRUE(a->IsLoading());
  a->Loaded();
  EXPECT_FALSE(a->IsLoading());
  EXPECT_EQ(gLog.back(), "loaded a (loading)");
  owner.SetDesigning(true);
  EXPECT_TRUE(a->IsDesigning());
  owner.SetDesigning(false);
  EXPECT_FALSE(a->IsDesigning());
}

}  // namespace
