#pragma once
// The module's factory templates, one per class, in their fixed order (the filter first).
#include "platform/com/ClassFactory.h"

const CFactoryTemplate* ModuleTemplates();
int ModuleTemplateCount();
