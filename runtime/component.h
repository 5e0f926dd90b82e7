// The component base class: an owner that destroys what it owns, a name, and
// a component state that tells design-time use and layout loading apart.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

class PropertyValue;

enum ComponentStateFlag : std::uint32_t {
  csLoading = 1u << 0,
  csDesigning = 1u << 1,
  csDestroying = 1u << 2,
};

class TObject {
 public:
  virtual ~TObject() = default;
};

// An event that tells only who sent it (a click, a form's creation, a
// message arrived).
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }

  std::uint32_t ComponentState() const { return FComponentState; }
  bool IsDesigning() const { return (FComponentState & csDesigning) != 0; }
  bool IsLoading() const { return (FComponentState & csLoading) != 0; }
  void SetDesigning(bool value);
  // Marks the start of layout loading; Loaded() ends it.
  void BeginLoading() { FComponentState |= csLoading; }

  // Owned components in creation order. Entries are never null.
  const std::vector<TComponent*>& Components() const { return FComponents; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* FindComponent(const std::string& name) const;

  // Loaded notification: the layout that filled this component is complete.
  // Overrides call the base version last, as it clears the loading flag.
  virtual void Loaded();

  // Sets a published property from layout data. Returns false when this
  // class has no property of that name; a bad value raises an Exception.
  // Overrides handle their own properties and pass the rest to their base.
  virtual bool SetProperty(const std::string& name, const PropertyValue& value);
  virtual std::string_view ClassName() const { return "TComponent"; }

 protected:
  // Owned components are destroyed newest first. Call from the most derived
  // destructor when owned components must go before the owner's own members.
  void DestroyComponents();

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* FOwner;
  std::string FName;
  std::uint32_t FComponentState = 0;
  std::vector<TComponent*> FComponents;
};

}  // namespace runtime
