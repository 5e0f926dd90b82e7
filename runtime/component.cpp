#include "runtime/component.h"

#include <algorithm>

namespace runtime {

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
  if (FOwner) FOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  FComponentState |= csDestroying;
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  // A component's destructor may free a sibling, which then removes itself
  // from this list: take the newest entry afresh on every turn and unlink it
  // before deleting, so no deleted pointer is ever visited.
  while (!FComponents.empty()) {
    TComponent* newest = FComponents.back();
    FComponents.pop_back();
    newest->FOwner = nullptr;
    delete newest;
  }
}

void TComponent::InsertComponent(TComponent* component) { FComponents.push_back(component); }

void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find(FComponents.begin(), FComponents.end(), component);
  if (it != FComponents.end()) FComponents.erase(it);
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (c->Name() == name) return c;
  return nullptr;
}

void TComponent::SetDesigning(bool value) {
  if (value)
    FComponentState |= csDesigning;
  else
    FComponentState &= ~csDesigning;
  for (TComponent* c : FComponents) c->SetDesigning(value);
}

void TComponent::Loaded() { FComponentState &= ~csLoading; }

}  // namespace runtime

namespace runtime {
bool TComponent::SetProperty(const std::string&, const PropertyValue&) { return false; }
}  // namespace runtime
