// The module's resources: the strings, dialog templates and icons its pages use, registered
// with the runtime under the module's instance when the module loads and revoked when it
// unloads, so that the runtime keeps nothing of an unloaded module.
#include "module/ModuleState.h"
#include "platform/win32/Resources.h"

namespace {

// The pages' titles.
const StringResource kStrings[] = {
    {1, "About"},
    {1010, "Deinterlace Settings"},
    {1192, "ROI Settings"},
    {1195, "Import / Export Settings"},
};

// The component's icon on the About page.
const IconResource kIcons[] = {{5241, 32, 32, nullptr}};

const ModuleResources kResources = {kStrings, static_cast<UINT>(sizeof(kStrings) / sizeof(kStrings[0])), nullptr, 0,
                                    kIcons,   static_cast<UINT>(sizeof(kIcons) / sizeof(kIcons[0]))};

// After the module state (priority 101) has the instance.
__attribute__((constructor(102))) void RegisterResources() {
  if (ModuleStateInstance() != nullptr) RegisterModuleResources(ModuleStateInstance(), &kResources, nullptr);
}

__attribute__((destructor(102))) void RevokeResources() {
  if (ModuleStateInstance() != nullptr) RevokeModuleResources(ModuleStateInstance());
}

}  // namespace
