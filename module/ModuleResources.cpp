// The module's resources (the pages' dialogs, strings and icons), registered with the runtime
// under the module's instance when the module loads and revoked when it unloads, so that the
// runtime keeps nothing of an unloaded module.
#include "module/ModuleState.h"
#include "pages/Resources.h"

namespace {

// After the module state (priority 101) has the instance.
__attribute__((constructor(102))) void RegisterResources() {
  if (ModuleStateInstance() != nullptr) RegisterPageResources(ModuleStateInstance());
}

__attribute__((destructor(102))) void RevokeResources() {
  if (ModuleStateInstance() != nullptr) RevokeModuleResources(ModuleStateInstance());
}

}  // namespace
