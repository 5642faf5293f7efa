#pragma once

#include <gio/gio.h>

#include "Base/Support/UniqueHandle.hpp"

namespace vemora {

using DbusConnectionOwner = UniqueHandle<GDBusConnection, g_object_unref>;
using VariantOwner = UniqueHandle<GVariant, g_variant_unref>;
using GErrorOwner = UniqueHandle<GError, g_error_free>;
using GStringOwner = UniqueHandle<gchar, g_free>;

}  // namespace vemora
