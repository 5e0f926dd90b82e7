#include "source/uniqueinstance/uniqueinstance.h"

#include "rtl/layout.h"

TUniqueInstance::TUniqueInstance(rtl::TComponent* owner) : rtl::TComponent(owner) { FUpdateInterval = 1000; }

bool TUniqueInstance::SetProperty(const std::string& name, const rtl::PropertyValue& value) {
  if (name == "Enabled") FEnabled = value.AsBoolean();
  else if (name == "Identifier") FIdentifier = value.AsString();
  else if (name == "UpdateInterval") FUpdateInterval = value.AsUInt32();
  else if (name == "OnOtherInstance") FOnOtherInstance = value.AsMethod<TOnOtherInstance>();
  else return rtl::TComponent::SetProperty(name, value);
  return true;
}
