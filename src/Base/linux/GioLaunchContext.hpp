#pragma once

#include <gio/gio.h>

#include "Base/Support/ProcessOnlyEnvironment.hpp"
#include "Base/Support/UniqueHandle.hpp"

namespace vemora {

using LaunchContextOwner = UniqueHandle<GAppLaunchContext, g_object_unref>;

// A launch context whose programs get the environment the desktop gave us, not
// the variables this process set for itself alone.
inline LaunchContextOwner launchContextForChildren() {
  LaunchContextOwner context(g_app_launch_context_new());
  for (const InheritedVariable& variable : variablesToGiveBack()) {
    if (variable.value) {
      g_app_launch_context_setenv(context.get(), variable.name.c_str(), variable.value->c_str());
    } else {
      g_app_launch_context_unsetenv(context.get(), variable.name.c_str());
    }
  }
  return context;
}

}  // namespace vemora
